#include "base/strict_json.h"
