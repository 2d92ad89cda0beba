#include "base/time_format.h"
