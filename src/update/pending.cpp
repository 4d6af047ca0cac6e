#include "update/prompt.h"

namespace update {

// The update check is not built yet: the task ends at once.
void update_at_start(fw::AppRef) {}

}  // namespace update
