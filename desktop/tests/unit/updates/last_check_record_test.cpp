/*
 * Checks when a scheduled update check is due and how the time of a check is stored. The first
 * test gives scheduled_check_due hand-made records and touches no files; the second writes with
 * record_check_time and reads back with read_last_check_record in a temporary folder. Both use the
 * fixed time kNow, so the real clock has no influence.
 */
#include "updates/last_check_record.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "temporary_folder.hpp"

namespace quillon {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;

const system_clock::time_point kNow{seconds(1'800'000'000)};

// Builds the record for a given time as whole seconds since 1970, the same form that
// record_check_time writes.
Result<std::string> recorded(system_clock::time_point when) {
  return std::to_string(std::chrono::duration_cast<seconds>(when.time_since_epoch()).count());
}

// The limit is inclusive: 86,400 seconds after the record a check is due, at 86,399 it is not. A
// record that counts as 0 lies far in the past, so at kNow it is due.
TEST(LastCheckRecord, ADayAfterTheRecordedCheckTheNextOneIsDue) {
  struct Case {
    const char* name;
    Result<std::string> record;
    system_clock::time_point now;
    bool due;
  };
  const Case cases[] = {
      {"23 hours ago", recorded(kNow - hours(23)), kNow, false},
      {"a second short of a day", recorded(kNow - hours(24) + seconds(1)), kNow, false},
      {"24 hours ago", recorded(kNow - hours(24)), kNow, true},
      {"a week ago", recorded(kNow - hours(24 * 7)), kNow, true},
      {"in the future", recorded(kNow + hours(5)), kNow, false},
      {"unreadable", fail("permission denied"), kNow, true},
      {"missing", fail("no such file"), kNow, true},
      {"white space and a plus", " +" + *recorded(kNow - hours(1)) + "\n", kNow, false},
      {"not a number counts as 0", std::string("yesterday"), kNow, true},
      {"two signs count as 0", "++" + *recorded(kNow), kNow, true},
      {"a negative number counts as 0", "-" + *recorded(kNow), kNow, true},
      {"empty counts as 0", std::string(""), kNow, true},
      {"a clock before 1970 never checks", fail("missing"), system_clock::time_point(seconds(-5)),
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scheduled_check_due(c.record, c.now), c.due) << c.name;
}

TEST(LastCheckRecord, RecordsTheTimeAsPlainSecondsOrWarns) {
  testing::TemporaryFolder folder("quillon-last-check-");
  record_check_time(folder.path() / "data", kNow);
  EXPECT_EQ(*read_last_check_record(folder.path() / "data"), "1800000000");
  EXPECT_EQ(folder.entries("data"), std::vector<std::string>{"last_update_check"});

  testing::LogCapture capture(log::kApp);
  // A plain file stands where the folder should be, so the record cannot be written below it. The
  // failure has to end as one warning.
  folder.write("blocked", "");
  record_check_time(folder.path() / "blocked", kNow);
  // Stops the test before lines()[0] is read from an empty list.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("warning: Failed to save update check timestamp: "));
}

}  // namespace
}  // namespace quillon
