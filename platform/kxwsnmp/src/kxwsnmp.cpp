#include "kxwsnmp.h"
