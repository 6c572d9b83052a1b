/*
 * Hands out the cast report as JSON text made one part at a time. ctd_reply checks the shared
 * texts and moves the rows into a CtdReply; each call of next() then starts a new string and
 * continues where the last one stopped, a place held in stage_ and next_row_. An empty string
 * marks the end. handle_ctd_data_in_parts runs the command first and passes its result on the same
 * way.
 */
#include "src/handle_ctd_data/ctd_reply.hpp"

#include <new>
#include <span>
#include <vector>

#include "src/handle_ctd_data/handle_ctd_data.hpp"
#include "src/lib/entry_points.hpp"

namespace brinewell::ctd {
namespace {

// Every distinct texts of the rows (rows share one copy, so a pointer seen last is not checked
// again) can be written.
template <class Row>
bool texts_are_valid(std::span<const Row> rows, std::string_view data_id_key) {
  CtdRowListWriter writer(data_id_key);
  const CtdRowTexts* last = nullptr;
  for (const Row& row : rows) {
    if (row.texts.get() == last) continue;
    last = row.texts.get();
    if (!last || !writer.texts_are_valid(*last)) return false;
  }
  return true;
}

// Owns the rows and goes through them once: the raw rows are freed as soon as the last is written,
// the processed ones at the end or on an error.
class CtdReply final : public host::ReplySource {
 public:
  CtdReply(ProcessingResult<CtdReport> result, std::size_t part_bytes)
      : status_(std::move(result.status)),
        raw_(std::move(result.report.raw_data)),
        processed_(std::move(result.report.processed_data)),
        part_bytes_(std::max<std::size_t>(part_bytes, 1)) {}

  Result<std::string> next() override {
    try {
      return make();
    } catch (const std::bad_alloc&) {
      // The rows go first, which leaves memory for building the error text.
      release();
      return fail(serialize_app_error(AppError::data("not enough memory for the reply of handle_ctd_data")));
    }
  }

 private:
  enum class Stage { Head, Raw, Processed, Done };

  Result<std::string> make() {
    std::string out;
    if (stage_ == Stage::Done) return out;
    out.reserve(part_bytes_ + 4096);
    JsonWriter w(out);
    // The stages run on into each other, so a small report passes through all of them in one call
    // and comes out as a single part.
    if (stage_ == Stage::Head) {
      out += "{\"status\":";
      out += json_string(status_);
      out += ",\"report\":{\"raw_data\":[";
      stage_ = Stage::Raw;
    }
    if (stage_ == Stage::Raw) {
      write_rows(w, out, std::span<const RawCtdRow>(raw_), raw_writer_);
      // Rows left over mean that the part is full. With none left the call goes on to close the
      // list, even if the part is already full.
      if (next_row_ < raw_.size()) return checked(w, std::move(out));
      std::vector<RawCtdRow>().swap(raw_);  // its rows are all written
      out += "],\"processed_data\":[";
      // The index is shared by both lists; without the reset the processed list would lose its
      // first rows.
      next_row_ = 0;
      stage_ = Stage::Processed;
    }
    write_rows(w, out, std::span<const ProcessedCtdRow>(processed_), processed_writer_);
    if (next_row_ < processed_.size()) return checked(w, std::move(out));
    out += "]}}";
    release();
    stage_ = Stage::Done;
    return checked(w, std::move(out));
  }

  // Rows of the list from the next one on, until the part is full or the list ends.
  template <class Row>
  void write_rows(JsonWriter& w, std::string& out, std::span<const Row> rows, CtdRowListWriter& writer) {
    // The size is tested before each row, so a part can run over by one row. A call that resumes
    // inside a list starts with an empty string and a limit of at least 1, so it writes at least
    // one row and cannot be mistaken for the end.
    for (; next_row_ < rows.size() && out.size() < part_bytes_; ++next_row_) {
      // Depends on the place in the list, not in the part: a part that resumes at row 5 begins
      // with the comma.
      if (next_row_ > 0) out += ',';
      writer.write(w, rows[next_row_]);
    }
  }

  Result<std::string> checked(const JsonWriter& w, std::string out) {
    if (w.ok()) return out;
    release();
    stage_ = Stage::Done;
    return fail(json_string(*w.error()));
  }

  // Swapping with an empty vector gives the storage back, while clear() would keep the capacity.
  void release() {
    std::vector<RawCtdRow>().swap(raw_);
    std::vector<ProcessedCtdRow>().swap(processed_);
  }

  std::string status_;
  std::vector<RawCtdRow> raw_;
  std::vector<ProcessedCtdRow> processed_;
  std::size_t part_bytes_;
  Stage stage_ = Stage::Head;
  std::size_t next_row_ = 0;
  CtdRowListWriter raw_writer_{CtdRowListWriter::raw_data_key};
  CtdRowListWriter processed_writer_{CtdRowListWriter::processed_data_key};
};

}  // namespace

Result<host::ReplySourcePtr, std::string> ctd_reply(ProcessingResult<CtdReport> result, std::size_t part_bytes) {
  // Refers into result, so it must not be used once result has been moved into the CtdReply.
  const CtdReport& report = result.report;
  if (!texts_are_valid(std::span<const RawCtdRow>(report.raw_data), CtdRowListWriter::raw_data_key) ||
      !texts_are_valid(std::span<const ProcessedCtdRow>(report.processed_data), CtdRowListWriter::processed_data_key))
    return fail(json_string("invalid UTF-8 in a text value"));
  return host::ReplySourcePtr(std::make_shared<CtdReply>(std::move(result), part_bytes));
}

Result<host::ReplySourcePtr, std::string> handle_ctd_data_in_parts(const host::AppHandle& app_handle,
                                                                   ProcessingArgs args, std::size_t part_bytes) {
  auto result = handle_ctd_data(app_handle, std::move(args));
  if (!result) return fail(serialize_app_error(result.error()));
  return ctd_reply(std::move(result).value(), part_bytes);
}

}  // namespace brinewell::ctd
