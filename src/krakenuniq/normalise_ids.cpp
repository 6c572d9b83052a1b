/*
 * Stores normalised id texts in the members that the entries point to; the first bad text fails
 * with its entry's message.
 */
#include "src/krakenuniq/sequence_rows.hpp"

namespace brinewell::krakenuniq {

Result<ProcessedRowIds, AppError> normalise_ids(std::initializer_list<IdToNormalise> order) {
  ProcessedRowIds ids;
  for (const auto& key : order) {
    auto normal = normalised_uuid(key.text);
    if (!normal) return fail(AppError::other(key.message));
    ids.*(key.field) = std::move(*normal);
  }
  return ids;
}

}  // namespace brinewell::krakenuniq
