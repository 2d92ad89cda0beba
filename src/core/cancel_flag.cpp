/*
 * Gives a Cancelled built without arguments its standard message.
 */
#include "core/cancel_flag.h"

namespace bf::core {

Cancelled::Cancelled() : Error(msg("archive_core.cancelled.200feb9bf6")) {}

}  // namespace bf::core
