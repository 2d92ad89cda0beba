#include "base/csv_writer.h"
