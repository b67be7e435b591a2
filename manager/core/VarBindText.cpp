#include "VarBindText.h"
