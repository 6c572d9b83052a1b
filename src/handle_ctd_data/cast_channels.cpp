/*
 * Reads the channel list of a cast from the Channels table. read_channels checks the table,
 * prepares the query and steps through it, passing each result row to read_channel_row, which
 * picks cells by their position in the SELECT list of channels_query. The caller gets the whole
 * list or the first error, never part of a list.
 */
#include "src/handle_ctd_data/cast_file.hpp"
#include "src/handle_ctd_data/cast_values.hpp"

namespace brinewell::ctd {

Result<RskChannel, AppError> read_channel_row(sqlite3_stmt* stmt) {
  RskChannel channel;
  auto id = column_int32(stmt, 0);
  if (!id) return fail(std::move(id).error());
  channel.channel_id = *id;
  // Columns 1 to 3 are the texts and 4 to 5 the flags, so both pointer arrays must keep the order
  // of channels_query.
  std::optional<std::string>* texts[] = {&channel.short_name, &channel.long_name, &channel.units};
  for (int i = 0; i < 3; ++i) {
    auto text = column_text(stmt, i + 1);
    if (!text) return fail(std::move(text).error());
    *texts[i] = std::move(text).value();
  }
  std::optional<bool>* flags[] = {&channel.is_derived, &channel.is_visible};
  for (int i = 0; i < 2; ++i) {
    auto flag = column_flag(stmt, i + 4);
    if (!flag) return fail(std::move(flag).error());
    *flags[i] = *flag;
  }
  return channel;
}

Result<std::vector<RskChannel>, AppError> read_channels(sqlite3* db) {
  if (auto table = expect_table(db, "Channels"); !table) return fail(std::move(table).error());
  auto stmt = prepare(db, channels_query);
  if (!stmt) return fail(std::move(stmt).error());
  std::vector<RskChannel> channels;
  for (;;) {
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(sqlite_to_data_error(db));
    auto channel = read_channel_row(stmt->get());
    if (!channel) return fail(std::move(channel).error());
    channels.push_back(std::move(channel).value());
  }
  return channels;
}

}  // namespace brinewell::ctd
