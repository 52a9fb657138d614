#include "fonts/system.h"
