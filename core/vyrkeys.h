#ifndef VYR_KEYS_H
#define VYR_KEYS_H

// The catalogue of settings keys: every key the program reads or writes,
// with its form, the value start-up writes into an empty store and, for
// spin boxes and combo boxes, the range or the items the window offers.
// Readers name a key by its constant here (vyrKeys::rnxPath), so a mistyped
// key does not build.

#include <cstddef>

enum class vyrKeyForm {
  text,      // any text; paths may hold ${NAME} references
  port,      // decimal text; no number or empty = 0 = no port
  integer,   // written by a spin box
  check,     // 0 unchecked, 2 checked
  interval,  // one of the items of the key's combo box
  list,      // string list
};

// What start-up writes for a key into an empty store.
enum class vyrKeySeed { none, text, integer, emptyList };

struct vyrKey {
  const char* name;
  vyrKeyForm form;
  vyrKeySeed seed = vyrKeySeed::none;
  const char* seedText = nullptr;  // seed text, or the integer as decimal text
  // Spin boxes: minimum, maximum and step; combo boxes: the items, joined by
  // commas (an empty first item is kept).
  int minimum = 0;
  int maximum = 0;
  int step = 0;
  const char* items = nullptr;
};

namespace vyrKeys {

inline constexpr const char* fileIntervals = "1 min,2 min,5 min,10 min,15 min,30 min,1 hour,1 day";

// Broadcaster and proxy (the Add Mountpoints dialog writes the first five).
inline constexpr vyrKey casterHost{"casterHost", vyrKeyForm::text, vyrKeySeed::text, "127.0.0.1"};
inline constexpr vyrKey casterHostList{"casterHostList", vyrKeyForm::list, vyrKeySeed::emptyList};
inline constexpr vyrKey casterPort{"casterPort", vyrKeyForm::port, vyrKeySeed::integer, "2101"};
inline constexpr vyrKey casterUser{"casterUser", vyrKeyForm::text};
inline constexpr vyrKey casterPassword{"casterPassword", vyrKeyForm::text};
inline constexpr vyrKey proxyHost{"proxyHost", vyrKeyForm::text};
inline constexpr vyrKey proxyPort{"proxyPort", vyrKeyForm::port};
inline constexpr vyrKey mountPoints{"mountPoints", vyrKeyForm::list};
inline constexpr vyrKey font{"font", vyrKeyForm::text};

// General.
inline constexpr vyrKey logFile{"logFile", vyrKeyForm::text};
inline constexpr vyrKey rnxAppend{"rnxAppend", vyrKeyForm::check};
inline constexpr vyrKey onTheFlyInterval{"onTheFlyInterval", vyrKeyForm::interval, vyrKeySeed::none, nullptr,
                                         0, 0, 0, "1 day,1 hour,1 min"};

// Synchronized outputs.
inline constexpr vyrKey outFile{"outFile", vyrKeyForm::text};
inline constexpr vyrKey outPort{"outPort", vyrKeyForm::port};
inline constexpr vyrKey outUPort{"outUPort", vyrKeyForm::port};
inline constexpr vyrKey waitTime{"waitTime", vyrKeyForm::integer, vyrKeySeed::text, "5", 1, 30, 1};
inline constexpr vyrKey binSampl{"binSampl", vyrKeyForm::integer, vyrKeySeed::none, nullptr, 0, 60, 5};

// RINEX observation files.
inline constexpr vyrKey rnxPath{"rnxPath", vyrKeyForm::text};
inline constexpr vyrKey rnxIntr{"rnxIntr", vyrKeyForm::interval, vyrKeySeed::text, "15 min", 0, 0, 0, fileIntervals};
inline constexpr vyrKey rnxSampl{"rnxSampl", vyrKeyForm::integer, vyrKeySeed::none, nullptr, 0, 60, 5};
inline constexpr vyrKey rnxSkel{"rnxSkel", vyrKeyForm::text, vyrKeySeed::text, "SKL"};
inline constexpr vyrKey rnxScript{"rnxScript", vyrKeyForm::text};
inline constexpr vyrKey rnxV3{"rnxV3", vyrKeyForm::check};

// Navigation files and the ephemeris port.
inline constexpr vyrKey ephPath{"ephPath", vyrKeyForm::text};
inline constexpr vyrKey ephIntr{"ephIntr", vyrKeyForm::interval, vyrKeySeed::text, "1 day", 0, 0, 0, fileIntervals};
inline constexpr vyrKey ephV3{"ephV3", vyrKeyForm::check};
inline constexpr vyrKey outEphPort{"outEphPort", vyrKeyForm::port};

// Corrections.
inline constexpr vyrKey corrPort{"corrPort", vyrKeyForm::port};
inline constexpr vyrKey corrPath{"corrPath", vyrKeyForm::text};
inline constexpr vyrKey corrIntr{"corrIntr", vyrKeyForm::interval, vyrKeySeed::text, "1 day", 0, 0, 0, fileIntervals};
inline constexpr vyrKey corrTime{"corrTime", vyrKeyForm::integer, vyrKeySeed::text, "5", 1, 30, 1};

// Stream monitoring, latencies and the scan log.
inline constexpr vyrKey obsRate{"obsRate", vyrKeyForm::interval, vyrKeySeed::text, "", 0, 0, 0,
                                ",0.1 Hz,0.2 Hz,0.5 Hz,1 Hz,5 Hz"};
inline constexpr vyrKey adviseFail{"adviseFail", vyrKeyForm::integer, vyrKeySeed::text, "15", 0, 60, 1};
inline constexpr vyrKey adviseReco{"adviseReco", vyrKeyForm::integer, vyrKeySeed::text, "5", 0, 60, 1};
inline constexpr vyrKey makePause{"makePause", vyrKeyForm::check, vyrKeySeed::integer, "0"};
inline constexpr vyrKey adviseScript{"adviseScript", vyrKeyForm::text};
inline constexpr vyrKey perfIntr{"perfIntr", vyrKeyForm::interval, vyrKeySeed::text, "", 0, 0, 0,
                                 ",1 min,5 min,15 min,1 hour,6 hours,1 day"};
inline constexpr vyrKey messTypes{"messTypes", vyrKeyForm::text, vyrKeySeed::text, ""};

// Every key; the defaults of an empty store are written in this order.
inline constexpr const vyrKey* all[] = {
    &casterHost, &casterHostList, &casterPort, &rnxIntr,   &ephIntr,      &corrIntr,  &rnxSkel,     &waitTime,
    &makePause,  &obsRate,        &adviseFail, &adviseReco, &perfIntr,    &corrTime,  &messTypes,   &casterUser,
    &casterPassword, &proxyHost,  &proxyPort,  &mountPoints, &font,       &logFile,   &rnxAppend,   &onTheFlyInterval,
    &outFile,    &outPort,        &outUPort,   &binSampl,  &rnxPath,      &rnxSampl,  &rnxScript,   &rnxV3,
    &ephPath,    &ephV3,          &outEphPort, &corrPort,  &corrPath,     &adviseScript,
};

}  // namespace vyrKeys

#endif
