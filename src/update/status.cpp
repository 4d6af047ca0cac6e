/*
 * Serializes the status record as compact JSON; invalid UTF-8 in any string is replaced instead of
 * throwing.
 */
#include "update/status.h"

#include "framework/json.h"

namespace update {

std::string status_json(const UpdateStatus& s) {
  fw::OrderedJson j;
  j["state"] = s.state;
  j["current"] = s.current;
  j["version"] = s.version;
  j["notes"] = s.notes;
  j["done"] = s.done;
  j["total"] = s.total;
  j["error"] = s.error;
  return j.dump(-1, ' ', false, fw::Json::error_handler_t::replace);
}

}  // namespace update
