#include "nodelib.h"
