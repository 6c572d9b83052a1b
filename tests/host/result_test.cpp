// Passing failures up: the error reaches the caller as it was, the value is moved out once, and
// the call is made once whichever way it ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/result.hpp"

namespace brinewell {
namespace {

struct Kinded {
  int kind;
  std::string text;
  operator std::string() && { return std::move(text); }
};

Result<std::unique_ptr<int>, Kinded> made(bool works, int& calls) {
  ++calls;
  if (!works) return fail(Kinded{7, "no value here"});
  return std::make_unique<int>(42);
}

Status<> checked(bool works, int& calls) {
  ++calls;
  if (!works) return fail(std::string("check failed"));
  return Ok{};
}

// Both helpers in one function whose error type differs from the first call's.
Result<int> both(bool make_works, bool check_works, int& calls) {
  BRINEWELL_TRY_VALUE(std::unique_ptr<int> held, made(make_works, calls));
  BRINEWELL_TRY(checked(check_works, calls));
  return *held + 1;
}

TEST(ResultHelpers, PassTheFirstFailureUpAndGoOnOtherwise) {
  struct Case {
    bool make_works, check_works;
    int calls;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {true, true, 2, true, ""},
      {false, true, 1, false, "no value here"},  // the later call is never made
      {true, false, 2, false, "check failed"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    Result<int> r = both(c.make_works, c.check_works, calls);
    EXPECT_EQ(calls, c.calls);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, 43);
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

Result<int, Kinded> doubled(int n) { return 2 * n; }

Status<Kinded> assigned(bool works, int& value) {
  int calls = 0;
  std::unique_ptr<int> held;
  BRINEWELL_TRY_VALUE(held, made(works, calls));
  BRINEWELL_TRY_VALUE(value, doubled(*held));  // a second one in the same function
  return Ok{};
}

TEST(ResultHelpers, AssignAnExistingVariableAndKeepTheErrorsKind) {
  int value = 0;
  EXPECT_TRUE(assigned(true, value));
  EXPECT_EQ(value, 84);
  auto failed = assigned(false, value);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, 7);
  EXPECT_EQ(failed.error().text, "no value here");
}

}  // namespace
}  // namespace brinewell
