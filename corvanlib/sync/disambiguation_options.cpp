/*
 * Starts from the field defaults and changes only the fields whose flag bits are set.
 */
#include "corvanlib/sync/disambiguation_options.h"

namespace corvan {

DisambiguationOptions DisambiguationOptions::FromFlags(int32_t flags) {
  DisambiguationOptions options;
  if ((flags & 2) != 0) options.acceptRunts = true;
  if ((flags & 4) != 0) options.reservedFlag = false;
  if ((flags & 8) != 0) options.cal = 1;
  return options;
}

}  // namespace corvan
