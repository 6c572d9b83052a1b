// The texts a cast's rows share, with quotes, a new line, a backslash and an empty text among
// them, so that a writer that leaves one unescaped shows it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "src/handle_ctd_data/ctd_rows.hpp"

namespace brinewell::ctd::fixtures {

inline SharedRowTexts row_texts(std::string data_id, std::string unit) {
  auto t = std::make_shared<CtdRowTexts>();
  for (auto& u : t->units) u = unit;
  t->units[3] = "°C";
  t->sample_id = "sam\"ple\n1";
  t->org_id = "org\\1";
  t->user_id = "";
  t->data_id = std::move(data_id);
  return t;
}

}  // namespace brinewell::ctd::fixtures
