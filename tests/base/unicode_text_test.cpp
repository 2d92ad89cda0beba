#include "base/unicode_text.h"
