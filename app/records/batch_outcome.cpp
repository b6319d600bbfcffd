/*
 * Writes a batch answer as compact JSON through the record codec.
 */
#include "app/records/batch_outcome.h"

#include "app/records/codec.h"

namespace records {

std::string write_json(const BatchOutcome& v) { return to_json(v); }

}  // namespace records
