#include "core/preferences.h"

#include <gtest/gtest.h>
