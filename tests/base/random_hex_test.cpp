#include "base/random_hex.h"
