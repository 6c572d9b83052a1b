/*
 * Runs http_reason_phrase over a table of status codes and compares the text exactly: 203 is
 * spelled without a hyphen, and 0, 103, 306, 599 and 1000 share one placeholder instead of an
 * empty phrase.
 */
#include <gtest/gtest.h>

#include "host/net/http_reason.hpp"

namespace brinewell::host {
namespace {

TEST(HttpReasonPhrase, GivesTheRegisteredPhraseOrSaysTheCodeIsUnknown) {
  const std::pair<long, std::string_view> cases[] = {
      {200, "OK"},
      {203, "Non Authoritative Information"},
      {418, "I'm a teapot"},
      {425, "Too Early"},
      {511, "Network Authentication Required"},
      {0, "<unknown status code>"},
      {103, "<unknown status code>"},
      {306, "<unknown status code>"},
      {599, "<unknown status code>"},
      {1000, "<unknown status code>"},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(http_reason_phrase(code), phrase) << code;
}

}  // namespace
}  // namespace brinewell::host
