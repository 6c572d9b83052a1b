/*
 * Fetches a resource in up to two stages. Each works on a file whose name ends in "_unchecked" and
 * renames it as the last step, so a file already under its own name is taken as finished and not
 * hashed again. Stage 1 settles a leftover download or fetches the file in chunks, then compares
 * checksums. Stage 2, for compressed entries, does the same with the unpacked file. It needs stage
 * 1 to come first, because unpacking reads the renamed download.
 */
#include "src/splashscreen/download_resource_file.hpp"

#include <array>
#include <iostream>
#include <system_error>

#include "src/splashscreen/buffered_file.hpp"
#include "src/splashscreen/decompression_progress_reader.hpp"
#include "src/splashscreen/gzip_decoder.hpp"
#include "src/splashscreen/http_status.hpp"
#include "src/splashscreen/progress_events.hpp"
#include "src/splashscreen/resource_file_name.hpp"
#include "src/splashscreen/sha256_file.hpp"

namespace brinewell {
namespace {

namespace fs = std::filesystem;

void say(const std::string& line) { std::cout << line << '\n' << std::flush; }

// Uses the overload that does not throw. A file that stays behind is met again as a leftover by
// the next call.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// An existing target is replaced, as rename does on POSIX, so a newly checked file takes the place
// of an older one.
Status<> rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail("Failed to rename " + from.string() + " to " + to.string() + ": " + os_error(ec.value()));
  return Ok{};
}

std::string mismatch(std::string_view what, const std::string& file_name, const std::string& expected,
                     const std::string& found) {
  return std::string(what) + " checksum mismatch for " + file_name + ".\nExpected: " + expected + "\nFound: " + found;
}

// The two places a finished file can have, each with the name it carries until then.
struct Paths {
  fs::path compressed;
  fs::path compressed_unchecked;
  fs::path final_path;
  fs::path final_unchecked;
};

// Unpacks the verified download to final_unchecked; the partial output stays on failure.
Status<> unpack(const ResourceEntry& entry, const Paths& paths, const host::AppHandle& app) {
  const std::string& name = entry.file_name;
  say("Decompressing to final: " + entry.final_path);
  // The file can be absent here when check_leftover removed a download it could not read and did
  // not ask for a new one.
  if (!path_exists(paths.compressed)) return fail("Cannot decompress " + name + " because compressed file is missing");
  auto input = BufferedFileReader::open(paths.compressed);
  if (!input) return fail("Cannot open " + paths.compressed.string() + ": " + input.error());
  // This is the compressed size, matching what the progress reader counts; the unpacked size plays
  // no part in the events.
  auto total = input->size();
  if (!total) return fail("Cannot read metadata of " + paths.compressed.string() + ": " + total.error());
  DecompressionProgressReader reader(app, name, std::move(input).value(), total.value());
  GzipDecoder decoder(reader);
  auto output = BufferedFileWriter::create(paths.final_unchecked);
  if (!output) return fail("Cannot create " + paths.final_unchecked.string() + ": " + output.error());
  std::array<char, file_buffer_size> buffer;
  while (true) {
    auto n = decoder.read(buffer.data(), buffer.size());
    if (!n) return fail("Error decompressing " + name + ": " + n.error());
    if (n.value() == 0) break;
    if (auto written = output->write(buffer.data(), n.value()); !written)
      return fail("Error decompressing " + name + ": " + written.error());
  }
  // Finishing explicitly brings out an error in the last buffered bytes or the close, which the
  // destructor would swallow. It also puts all the data in the file before the caller hashes it.
  if (auto done = output->finish(); !done) return fail("Error decompressing " + name + ": " + done.error());
  return Ok{};
}

// An unpacking left by an earlier call: renamed into place when it checks out. One that cannot
// be checked, or does not match, is removed, and the file is then unpacked afresh unless its
// final form is already in place, so an interrupted call loses nothing.
Status<> check_unpacked_leftover(const ResourceEntry& entry, const Paths& paths, const host::AppHandle& app,
                                 bool& settled) {
  const std::string final_unchecked = paths.final_unchecked.string();
  // False tells the caller to carry on with the stage; true means that the returned status, good
  // or bad, is its result.
  settled = false;
  if (entry.checksum_decompressed.empty()) {
    // Without a checksum a partial unpacking cannot be told from a whole one.
    say("✘ No decompressed checksum to verify " + final_unchecked + " => removing");
    remove_quietly(paths.final_unchecked);
    return Ok{};
  }
  auto sum = sha256_file(paths.final_unchecked, entry.file_name, *app);
  if (!sum) {
    say("Error verifying " + entry.final_path + "_unchecked: " + sum.error());
    remove_quietly(paths.final_unchecked);
    return Ok{};
  }
  if (sum.value() != entry.checksum_decompressed) {
    say("✘ Decompressed mismatch => removing " + final_unchecked);
    remove_quietly(paths.final_unchecked);
    return Ok{};
  }
  say("✔ Decompressed file OK => rename " + final_unchecked);
  settled = true;
  return rename_file(paths.final_unchecked, paths.final_path);
}

// The second stage: the unpacked file under its final name.
Status<> unpacked_stage(const ResourceEntry& entry, const Paths& paths, const host::AppHandle& app) {
  const std::string& name = entry.file_name;
  const std::string final_unchecked = paths.final_unchecked.string();
  // The leftover is looked at before the final file, so one that checks out replaces a final file
  // already in place.
  if (path_exists(paths.final_unchecked)) {
    bool settled = false;
    if (auto checked = check_unpacked_leftover(entry, paths, app, settled); !checked || settled) return checked;
  }
  if (path_exists(paths.final_path)) {
    say("Skipping final re-check: " + entry.final_path + " is verified");
    return Ok{};
  }
  // No final file exists at this point. Anything still under the unchecked name is emptied when
  // the output is created.
  if (auto unpacked = unpack(entry, paths, app); !unpacked) return unpacked;
  // Unlike a leftover, this file comes from an unpacking that just ran to its end, so without a
  // checksum it is accepted as it is.
  if (entry.checksum_decompressed.empty()) return rename_file(paths.final_unchecked, paths.final_path);
  auto sum = sha256_file(paths.final_unchecked, name, *app);
  if (!sum) {
    remove_quietly(paths.final_unchecked);
    return fail("Error computing decompressed checksum for " + name + ": " + sum.error());
  }
  if (sum.value() != entry.checksum_decompressed) {
    // Removed so that the next call unpacks afresh instead of hashing the same bad file again.
    remove_quietly(paths.final_unchecked);
    return fail(mismatch("Decompressed", name, entry.checksum_decompressed, sum.value()));
  }
  say("✔ Final decompressed OK => rename " + final_unchecked);
  return rename_file(paths.final_unchecked, paths.final_path);
}

// Checks the finished download and renames it to its own name; a failed check removes it.
Status<> verify_download(const ResourceEntry& entry, const Paths& paths, const host::AppHandle& app) {
  const std::string& name = entry.file_name;
  // The transfer has just ended without an error, so a missing checksum does not block the rename
  // here, whereas check_leftover discards such a file.
  if (entry.checksum_compressed.empty()) return rename_file(paths.compressed_unchecked, paths.compressed);
  auto sum = sha256_file(paths.compressed_unchecked, name, *app);
  if (!sum) {
    remove_quietly(paths.compressed_unchecked);
    return fail("Error computing compressed checksum for " + name + ": " + sum.error());
  }
  // A mismatch now fails the call, while one in a leftover leads to a new download. One call
  // therefore fetches the file at most once.
  if (sum.value() != entry.checksum_compressed) {
    remove_quietly(paths.compressed_unchecked);
    return fail(mismatch("Compressed", name, entry.checksum_compressed, sum.value()));
  }
  say("✔ Compressed checksum OK => rename " + name);
  return rename_file(paths.compressed_unchecked, paths.compressed);
}

// Settled moves on without fetching, Download asks for a fetch. A failed rename is neither and is
// returned as an error.
enum class Leftover { Settled, Download };

// A download left by an earlier call: renamed into place when it checks out, else removed (and
// fetched again unless it could not be read).
Result<Leftover> check_leftover(const ResourceEntry& entry, const Paths& paths, const host::AppHandle& app) {
  const std::string& name = entry.file_name;
  if (entry.checksum_compressed.empty()) {
    // Without a checksum a partial download cannot be told from a whole one.
    say("✘ No compressed checksum to verify " + name + "_unchecked => re-download");
    remove_quietly(paths.compressed_unchecked);
    return Leftover::Download;
  }
  auto sum = sha256_file(paths.compressed_unchecked, name, *app);
  if (!sum) {
    say("Error verifying " + name + "_unchecked: " + sum.error());
    remove_quietly(paths.compressed_unchecked);
    return Leftover::Settled;
  }
  if (sum.value() != entry.checksum_compressed) {
    say("✘ Compressed checksum mismatch for " + name + " => re-download");
    remove_quietly(paths.compressed_unchecked);
    return Leftover::Download;
  }
  say("✔ Compressed checksum OK => rename " + name);
  if (auto renamed = rename_file(paths.compressed_unchecked, paths.compressed); !renamed)
    return fail(std::move(renamed).error());
  return Leftover::Settled;
}

}  // namespace

ResourceDownload download_resource_file(ResourceEntry entry, std::filesystem::path resources_dir, host::AppHandle app,
                                        std::shared_ptr<HttpClient> client) {
  // Has to precede the paths below, which are built from the name.
  if (auto refused = refuse_file_name(entry)) co_return fail(*refused);
  // The reference survives each co_await because entry is taken by value and lives in the
  // coroutine's frame.
  const std::string& name = entry.file_name;
  // With the name "a.gz" and the final path "/data/a", the working files are "a.gz_unchecked" in
  // resources_dir and "/data/a_unchecked". The final path is used as given, not placed under
  // resources_dir.
  const Paths paths{resources_dir / name, resources_dir / (name + "_unchecked"), fs::path(entry.final_path),
                    fs::path(entry.final_path + "_unchecked")};

  // Stage 1: the downloaded file.
  bool download = false;
  if (path_exists(paths.compressed_unchecked)) {
    auto leftover = check_leftover(entry, paths, app);
    if (!leftover) co_return fail(std::move(leftover).error());
    download = leftover.value() == Leftover::Download;
  } else if (path_exists(paths.compressed)) {
    say("Skipping compressed re-check: " + name + " is verified");
  } else {
    download = true;
  }

  if (download) {
    say("Downloading new compressed: " + name);
    // Checked only when a fetch is due, so an entry whose file is already in place does not fail
    // on its address.
    if (!is_web_address(entry.file_url))
      co_return fail("Failed to download " + name + ": only http and https addresses are fetched, not \"" +
                     entry.file_url + "\"");
    {
      // The enclosing block ends the transfer and destroys the writer before the download is
      // verified.
      HttpTransfer transfer = client->get(entry.file_url, {"Content-Type: application/x-gzip"});
      auto response = co_await transfer.response();
      if (!response) co_return fail("Failed to download " + name + ": " + response.error());
      long status = response->status;
      // Accepts 200 to 299; a 304 or 404 fails. Testing before the file is created means an error
      // answer leaves no partial file to check later.
      if (status < 200 || status > 299)
        co_return fail("Failed to download " + name + ". HTTP Status: " + http_status_text(status));
      DownloadProgress progress{name, 0, response->content_length};
      auto file = BufferedFileWriter::create(paths.compressed_unchecked);
      if (!file) co_return fail("Cannot create " + paths.compressed_unchecked.string() + ": " + file.error());
      while (true) {
        auto chunk = co_await transfer.next_chunk();
        if (!chunk) co_return fail("Error reading chunk for " + name + ": " + chunk.error());
        // An empty value marks the end of the body, as distinct from a failed read, which is
        // handled above.
        if (!chunk.value()) break;
        std::string_view part = *chunk.value();
        if (auto written = file->write(part.data(), part.size()); !written)
          co_return fail("Failed to write chunk for " + name + ": " + written.error());
        progress.downloaded += part.size();
        // A failed emit stops the download here, although the same failure is ignored while
        // unpacking. What was written stays under the unchecked name for the next call to check.
        if (auto emitted = emit_progress_event(*app, progress); !emitted)
          co_return fail("Failed to emit download progress: " + emitted.error());
      }
      // The checksum is read from the file by its path, so bytes still in the writer's buffer
      // would be missing from it.
      if (auto closed = file->finish(); !closed)
        co_return fail("Failed to write chunk for " + name + ": " + closed.error());
    }
    if (auto verified = verify_download(entry, paths, app); !verified) co_return verified;
  }

  // For an entry that is not compressed the renamed download is the result, and final_path is not
  // touched.
  if (!entry.compressed) co_return Ok{};
  // Stage 2: the unpacked file.
  co_return unpacked_stage(entry, paths, app);
}

}  // namespace brinewell
