#include "corvagent.h"
