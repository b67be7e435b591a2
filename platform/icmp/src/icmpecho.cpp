#include "icmpecho.h"
