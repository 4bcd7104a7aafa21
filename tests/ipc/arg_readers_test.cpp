/*
 * Checks how one named argument is read from a command's payload: which JSON shapes each kind
 * accepts, what value comes out and the exact text of each refusal. Scalar and list cases go
 * through run(), which turns the value or the error into a short text to compare with a table.
 * Record cases need only "ok" or the cause, with separate tests looking inside the decoded
 * records. The last test goes the other way and fixes the field order and names of records written
 * as JSON.
 */
#include "ipc/arg_readers.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/record_codecs.hpp"

namespace qd::ipc {
namespace {

using Json = nlohmann::json;

// A decoded value as a short text, so cases can state what they expect.
std::string describe(const ArgValue& v) {
  // Works by the type held and not by the kind asked for, so a reader that returns the right
  // number in the wrong type gives a different text and fails its case.
  std::ostringstream o;
  std::visit(
      [&o](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // No expected text in the tables has this mark, so a reader that leaves the value unset
        // fails its case.
        if constexpr (std::is_same_v<T, std::monostate>) {
          o << "?";
        } else if constexpr (std::is_same_v<T, std::string>) {
          o << "text:" << x;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          o << "i64:" << x;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          o << "count:" << x;
        } else if constexpr (std::is_same_v<T, bool>) {
          // The stream prints a bool as 0 or 1, which is why the tables expect "bool:0" and
          // "some:1".
          o << "bool:" << x;
        } else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                             std::is_same_v<T, std::optional<std::int64_t>> ||
                             std::is_same_v<T, std::optional<bool>>) {
          // Ports come through here as well: an optional port is held as an optional 64-bit
          // integer, so 41184 reads "some:41184".
          if (x) {
            o << "some:" << *x;
          } else {
            o << "none";
          }
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          o << "f32:";
          // Each element is closed by a semicolon, so an empty list gives just "f32:" and differs
          // from a list with one element.
          for (float f : x) o << f << ";";
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          o << "texts:";
          for (const auto& s : x) o << s << ";";
        } else {
          // Whatever has no branch above ends here. A type newly added to ArgValue would also read
          // "record" until it gets its own branch.
          o << "record";
        }
      },
      v);
  return o.str();
}

// One row of the scalar table. The argument is named "v" throughout, as run() asks for that key.
struct Case {
  ArgKind kind;
  const char* payload;   // the whole argument object, as the page sends it
  const char* expected;  // describe() of the value, or "err:" and the cause
};

// Reads the argument "v" and gives its description, or "err:" with the cause alone. The part of
// the message naming the argument and the command is checked here and cut off, which keeps the
// tables short.
std::string run(const Case& c) {
  const ArgDecl decl{c.kind, "v"};
  auto r = read_arg("cmd", decl, Payload(Json::parse(c.payload)));
  if (r) return describe(*r);
  const std::string prefix = "invalid args `v` for command `cmd`: ";
  const std::string& t = r.error().text;
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the prefix. It is a non-fatal check because a fatal one cannot be used in a
  // function that returns a value.
  EXPECT_EQ(t.rfind(prefix, 0), 0u) << t;
  return "err:" + t.substr(prefix.size());
}

TEST(ArgReaders, ScalarKinds) {
  // The two large integers fail differently. 9223372036854775808 is 2^63: it still parses as an
  // unsigned integer, so it is an integer out of range. 18446744073709551616 is 2^64 and fits no
  // 64-bit integer, so the parser makes it a floating point number and the error is about the
  // type. In the float list 1e39 is above the largest 32-bit float, about 3.4e38, and becomes
  // infinity instead of failing.
  const std::vector<Case> cases = {
      // integers: integer tokens only, signed 64-bit range
      {ArgKind::I64, R"({"v":7})", "i64:7"},
      {ArgKind::I64, R"({"v":-1})", "i64:-1"},
      {ArgKind::I64, R"({"v":-9223372036854775808})", "i64:-9223372036854775808"},
      {ArgKind::I64, R"({"v":9223372036854775807})", "i64:9223372036854775807"},
      {ArgKind::I64, R"({"v":7.0})", "err:invalid type: floating point `7.0`, expected i64"},
      {ArgKind::I64, R"({"v":"7"})", "err:invalid type: string \"7\", expected i64"},
      {ArgKind::I64, R"({"v":7.5})", "err:invalid type: floating point `7.5`, expected i64"},
      {ArgKind::I64, R"({"v":9223372036854775808})",
       "err:invalid value: integer `9223372036854775808`, expected i64"},
      {ArgKind::I64, R"({"v":18446744073709551616})",
       "err:invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {ArgKind::I64, R"({"v":null})", "err:invalid type: null, expected i64"},
      {ArgKind::I64, R"({"v":true})", "err:invalid type: boolean `true`, expected i64"},
      {ArgKind::I64, R"({})", "err:command cmd missing required key v"},
      {ArgKind::I64, R"([7])", "err:command cmd missing required key v"},
      // counts: 0 to 2^64 - 1
      {ArgKind::Count, R"({"v":7})", "count:7"},
      {ArgKind::Count, R"({"v":18446744073709551615})", "count:18446744073709551615"},
      {ArgKind::Count, R"({"v":-1})", "err:invalid value: integer `-1`, expected usize"},
      {ArgKind::Count, R"({"v":7.0})", "err:invalid type: floating point `7.0`, expected usize"},
      {ArgKind::Count, R"({"v":"7"})", "err:invalid type: string \"7\", expected usize"},
      {ArgKind::Count, R"({"v":18446744073709551616})",
       "err:invalid type: floating point `1.8446744073709552e19`, expected usize"},
      // optional integers: absent and null are none, a wrong type still fails
      {ArgKind::OptI64, R"({})", "none"},
      {ArgKind::OptI64, R"({"v":null})", "none"},
      {ArgKind::OptI64, R"({"v":5})", "some:5"},
      {ArgKind::OptI64, R"({"v":5.5})", "err:invalid type: floating point `5.5`, expected i64"},
      {ArgKind::OptI64, R"({"V":5})", "none"},  // keys match exactly
      // texts
      {ArgKind::Text, R"({"v":""})", "text:"},
      {ArgKind::Text, R"({"v":null})", "err:invalid type: null, expected a string"},
      {ArgKind::Text, R"({"v":5})", "err:invalid type: integer `5`, expected a string"},
      {ArgKind::Text, R"({"v":{"a":1}})", "err:invalid type: map, expected a string"},
      {ArgKind::Text, R"({"v":"a","v":"b"})", "text:b"},  // a repeated key counts once, last
      {ArgKind::OptText, R"({"v":null})", "none"},
      {ArgKind::OptText, R"({"v":"x"})", "some:x"},
      {ArgKind::OptText, R"({"v":[]})", "err:invalid type: sequence, expected a string"},
      // true or false
      {ArgKind::Bool, R"({"v":false})", "bool:0"},
      {ArgKind::Bool, R"({"v":1})", "err:invalid type: integer `1`, expected a boolean"},
      {ArgKind::Bool, R"({"v":"true"})", "err:invalid type: string \"true\", expected a boolean"},
      {ArgKind::OptBool, R"({})", "none"},
      {ArgKind::OptBool, R"({"v":true})", "some:1"},
      // lists
      {ArgKind::F32List, R"({"v":[3, 0.5, -2]})", "f32:3;0.5;-2;"},
      {ArgKind::F32List, R"({"v":[]})", "f32:"},
      {ArgKind::F32List, R"({"v":[1e39, -1e39]})", "f32:inf;-inf;"},
      {ArgKind::F32List, R"({"v":[1, "a"]})", "err:invalid type: string \"a\", expected f32"},
      {ArgKind::F32List, R"({"v":{}})", "err:invalid type: map, expected a sequence"},
      {ArgKind::StringList, R"({"v":["a","b"]})", "texts:a;b;"},
      {ArgKind::StringList, R"({"v":["a",null]})", "err:invalid type: null, expected a string"},
      // a port: 0 to 65535
      {ArgKind::OptPort, R"({"v":41184})", "some:41184"},
      {ArgKind::OptPort, R"({"v":null})", "none"},
      {ArgKind::OptPort, R"({"v":70000})", "err:invalid value: integer `70000`, expected u16"},
      {ArgKind::OptPort, R"({"v":-1})", "err:invalid value: integer `-1`, expected u16"},
  };
  for (const auto& c : cases) {
    // Names the payload in a failure, as the rows share one check.
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(run(c), c.expected);
  }
}

// 0.1 has no exact binary form, and its 64-bit and 32-bit roundings differ. The comparison with
// 0.1f therefore holds only if the element was really narrowed; 3 shows that an integer token is
// taken as a float.
TEST(ArgReaders, FloatListElementsBecome32BitFloats) {
  auto r = read_arg("cmd", {ArgKind::F32List, "v"}, Payload(Json::parse(R"({"v":[0.1, 3]})")));
  ASSERT_TRUE(r.ok());
  const auto& v = std::get<std::vector<float>>(*r);
  EXPECT_EQ(v[0], 0.1f);
  EXPECT_EQ(v[1], 3.0f);
}

TEST(ArgReaders, BytesPayloadFailsEveryReader) {
  // The optional text is in the list on purpose: a payload of bytes is an error for it too, and
  // not the same as an absent key, which would give none.
  for (ArgKind k : {ArgKind::Text, ArgKind::OptText, ArgKind::I64, ArgKind::Record}) {
    auto r = read_arg("save_x", {k, "key", RecordKind::NewAccount},
                      Payload(std::vector<std::uint8_t>{1, 2}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text,
              "invalid args `key` for command `save_x`: command save_x expected a value for key "
              "key but the IPC call used a bytes payload");
  }
}

// A payload built in code holds small integers as signed values, not as parsed text does.
TEST(ArgReaders, UnsignedKindsTakeSignedIntegersBuiltInCode) {
  // Holds a JSON value where the other table holds text. Parsing "7" gives an unsigned number, so
  // only a value built from a signed integer reaches the path tested here.
  struct Built {
    ArgKind kind;
    Json value;
    const char* expected;
  };
  const std::vector<Built> cases = {
      {ArgKind::Count, Json(std::int64_t{7}), "count:7"},
      {ArgKind::Count, Json(std::int64_t{-1}), "err:invalid value: integer `-1`, expected usize"},
      {ArgKind::OptPort, Json(std::int64_t{993}), "some:993"},
      {ArgKind::OptPort, Json(std::int64_t{70000}),
       "err:invalid value: integer `70000`, expected u16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // The object is put together in code for the same reason: going through text would turn the
    // small positive numbers back into unsigned ones.
    Json payload = Json::object();
    payload["v"] = c.value;
    auto r = read_arg("cmd", {c.kind, "v"}, Payload(payload));
    const std::string prefix = "invalid args `v` for command `cmd`: ";
    // On failure the fixed start of the message is cut by its length, leaving the cause in the
    // same form as run() gives it.
    EXPECT_EQ(r ? describe(*r) : "err:" + r.error().text.substr(prefix.size()), c.expected);
  }
  // The ports are plain int literals and so are stored as signed numbers; the u16 fields inside a
  // record must accept them just as the scalar kinds do.
  Json account = Json::object({{"name", "n"},
                               {"email", "a@b.c"},
                               {"imap_host", "h"},
                               {"imap_port", 993},
                               {"smtp_host", "s"},
                               {"smtp_port", 587},
                               {"password", "p"}});
  auto r = read_arg("add_account", {ArgKind::Record, "input", RecordKind::NewAccount},
                    Payload(Json::object({{"input", account}})));
  EXPECT_TRUE(r.ok()) << r.error().text;
}

// Record arguments, read through the same reader as the dispatcher uses.
struct RecordCase {
  // Picks the record type to decode, since the argument kind is Record for the whole table.
  RecordKind kind;
  const char* value;     // the value under the key
  const char* expected;  // "ok" or the cause of the failure
};

// Each record can come as an object with named fields or as an array in declared order. The table
// goes through both forms, with fields missing, null, out of range or of the wrong type, and
// expects the error to name the first cause.
TEST(ArgReaders, RecordShapes) {
  // The seven NewAccount values without brackets, so that the full array and the one with an
  // eighth element are made from the same text.
  const char* account = R"("n","a@b.c","imap.b.c",993,"smtp.b.c",587,"pw")";
  // These two strings must stay alive as long as the table, which keeps only pointers to their
  // characters.
  const std::string full_array = std::string("[") + account + "]";
  const std::string long_array = std::string("[") + account + ",1]";
  // The short UpdateAccount array has six elements, yet the error says length 8. The two fields
  // after the password have defaults and are filled in, so reading stops at the ninth, which has
  // none in the array form. In the object form that same field may be absent, as the case before
  // it shows. The message list mixes both forms, one element an object and the next an array.
  const std::vector<RecordCase> cases = {
      {RecordKind::NewAccount,
       R"({"name":"n","email":"a@b.c","imap_host":"h","imap_port":993,"smtp_host":"s","smtp_port":465,"password":"p"})",
       "ok"},
      {RecordKind::NewAccount,
       R"({"name":"n","email":"a@b.c","imap_host":"h","imap_port":993,"smtp_host":"s","smtp_port":465})",
       "missing field `password`"},
      {RecordKind::NewAccount,
       R"({"name":"n","email":"a@b.c","imap_host":"h","imap_port":70000,"smtp_host":"s","smtp_port":465,"password":"p"})",
       "invalid value: integer `70000`, expected u16"},
      {RecordKind::NewAccount,
       R"({"name":"n","email":"a@b.c","imap_host":"h","imap_port":-1,"smtp_host":"s","smtp_port":465,"password":"p"})",
       "invalid value: integer `-1`, expected u16"},
      {RecordKind::NewAccount,
       R"({"name":null,"email":"a@b.c","imap_host":"h","imap_port":1,"smtp_host":"s","smtp_port":1,"password":"p"})",
       "invalid type: null, expected a string"},
      {RecordKind::NewAccount, full_array.c_str(), "ok"},
      {RecordKind::NewAccount, R"(["n","a@b.c"])",
       "invalid length 2, expected struct NewAccount with 7 elements"},
      {RecordKind::NewAccount, long_array.c_str(),
       "invalid length 8, expected fewer elements in array"},
      {RecordKind::NewAccount, R"("n")", "invalid type: string \"n\", expected struct NewAccount"},
      {RecordKind::NewAccount, "null", "invalid type: null, expected struct NewAccount"},
      // defaulted fields may be absent, not null; in the array form they may be left off
      {RecordKind::UpdateAccount,
       R"({"name":"n","imap_host":"h","imap_port":1,"smtp_host":"s","smtp_port":2})", "ok"},
      {RecordKind::UpdateAccount,
       R"({"name":"n","imap_host":"h","imap_port":1,"smtp_host":"s","smtp_port":2,"caldav_url":null})",
       "invalid type: null, expected a string"},
      {RecordKind::UpdateAccount, R"(["n","h",1,"s",2,null])",
       "invalid length 8, expected struct UpdateAccount with 9 elements"},
      {RecordKind::UpdateAccount, R"(["n","h",1,"s",2,null,"u","v",null])", "ok"},
      {RecordKind::SendInput, R"({"account_id":1,"to":"x","subject":"s","body":"b"})", "ok"},
      {RecordKind::SendInput,
       R"({"account_id":1,"to":"x","subject":"s","body":"b","attachments":null})",
       "invalid type: null, expected a sequence"},
      {RecordKind::SendInput,
       R"({"account_id":1,"to":"x","subject":"s","body":"b","attachments":[{"filename":"f","mime":"m","data_b64":"d","size":3}]})",
       "ok"},
      {RecordKind::SendInput,
       R"({"account_id":1,"to":"x","subject":"s","body":"b","attachments":[{"filename":"f"}]})",
       "missing field `mime`"},
      {RecordKind::SendInput, R"({"account_id":"1","to":"x","subject":"s","body":"b"})",
       "invalid type: string \"1\", expected i64"},
      {RecordKind::DraftInput, "{}", "ok"},
      {RecordKind::DraftInput, "[]", "ok"},
      {RecordKind::DraftInput, R"({"to":null})", "invalid type: null, expected a string"},
      {RecordKind::ChatRequest,
       R"({"provider":"p","model":"m","messages":[{"role":"user","content":"hi"}],"maxTokens":null})",
       "ok"},
      {RecordKind::ChatRequest,
       R"({"provider":"p","model":"m","messages":[],"maxTokens":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {RecordKind::ChatRequest, R"({"provider":"p","model":"m","messages":[],"maxTokens":1024.5})",
       "invalid type: floating point `1024.5`, expected u32"},
      {RecordKind::ChatRequest, R"({"provider":"p","model":"m","messages":[],"maxTokens":-1})",
       "invalid value: integer `-1`, expected u32"},
      {RecordKind::ChatRequest, R"({"provider":"p","model":"m","messages":[],"temperature":"hot"})",
       "invalid type: string \"hot\", expected f32"},
      {RecordKind::ChatRequest, R"({"provider":"p","model":"m"})", "missing field `messages`"},
      {RecordKind::MsgRefList, R"([{"account_id":1,"folder":"INBOX","uid":5},[2,"SPAM",6]])", "ok"},
      {RecordKind::MsgRefList,
       R"([{"account_id":1,"folder":"INBOX","uid":5},{"account_id":1,"folder":"INBOX"}])",
       "missing field `uid`"},
      {RecordKind::MsgRefList, R"({"account_id":1,"folder":"INBOX","uid":5})",
       "invalid type: map, expected a sequence"},
      {RecordKind::TouchInList, R"([{"step":1,"day_offset":0,"subject":"s"}])",
       "missing field `body`"},
      {RecordKind::TouchInList, R"(["x"])", "invalid type: string \"x\", expected struct TouchIn"},
      {RecordKind::TouchInputList, R"(["x"])",
       "invalid type: string \"x\", expected struct TouchInput"},
      {RecordKind::I64List, "[1700000000, 1700003600]", "ok"},
      {RecordKind::I64List, "[1700000000, 1.5]",
       "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is pasted in as text, so a case can be any JSON, including a bare string or null.
    const std::string payload = std::string(R"({"input":)") + c.value + "}";
    auto r = read_arg("cmd", {ArgKind::Record, "input", c.kind}, Payload(Json::parse(payload)));
    // Made into a string first, because comparing the two pointers would compare addresses and not
    // text.
    if (std::string(c.expected) == "ok") {
      EXPECT_TRUE(r.ok()) << r.error().text;
    } else {
      // Fatal, as there is no error text to read when the value was accepted.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text,
                std::string("invalid args `input` for command `cmd`: ") + c.expected);
    }
  }
}

TEST(ArgReaders, RecordValuesLandInTheirFields) {
  // One payload covers several rules: the repeated name keeps its last value, the unknown field
  // "extra" is ignored, a null password means none, and the three calendar fields are absent.
  const Json payload = Json::parse(
      R"({"input":{"name":"n","imap_host":"h","imap_port":993,"smtp_host":"s","smtp_port":587,
          "password":null,"extra":[1,2],"name":"second"}})");
  auto r = read_arg("update_account", {ArgKind::Record, "input", RecordKind::UpdateAccount},
                    Payload(payload));
  ASSERT_TRUE(r.ok()) << r.error().text;
  // The cast needs the exact record type and throws for another one. The result is a reference
  // into r, so r has to outlive it.
  const auto& u = std::any_cast<const UpdateAccount&>(std::get<std::any>(*r));
  EXPECT_EQ(u.name, "second");
  EXPECT_EQ(u.imap_port, 993);
  EXPECT_FALSE(u.password.has_value());
  // An absent defaulted text is empty, while the absent optional password below has no value at
  // all. Code that uses the record can tell the two apart.
  EXPECT_EQ(u.caldav_url, "");
  EXPECT_EQ(u.caldav_user, "");
  EXPECT_FALSE(u.caldav_pass.has_value());

  // The message comes in array form inside a record in object form, so the two can be mixed at
  // different depths. The temperature is the integer 1 and must still arrive as a float.
  auto chat = read_arg("ai_chat", {ArgKind::Record, "req", RecordKind::ChatRequest},
                       Payload(Json::parse(R"({"req":{"provider":"p","model":"m",
                           "messages":[["user","hi"]],"temperature":1,"maxTokens":1024}})")));
  ASSERT_TRUE(chat.ok()) << chat.error().text;
  const auto& c = std::any_cast<const ChatRequest&>(std::get<std::any>(*chat));
  EXPECT_EQ(c.temperature, 1.0f);
  // The JSON name is maxTokens, while the field in the record is max_tokens; the account records
  // use the same name on both sides.
  EXPECT_EQ(c.max_tokens, 1024u);
  EXPECT_EQ(c.messages.at(0).content, "hi");
  EXPECT_FALSE(c.feature.has_value());
}

// The output is compared as text, so order, names and spacing all count. Comparing parsed objects
// would miss a change of order.
TEST(ArgReaders, RecordWritersKeepDeclaredOrder) {
  // Filled by position, so reordering the fields of NewAccount changes what these values mean as
  // well as the text written.
  NewAccount a{"n", "a@b.c", "imap", 993, "smtp", 587, "pw"};
  EXPECT_EQ(rec::write_record(a).dump(),
            R"({"name":"n","email":"a@b.c","imap_host":"imap","imap_port":993,)"
            R"("smtp_host":"smtp","smtp_port":587,"password":"pw"})");
  // The empty optionals must be written as null and not left out. Read back, null gives the same
  // as an absent field: the reader above accepts a null maxTokens.
  ChatRequest c{"p", "m", {{"user", "x"}}, std::nullopt, 5u, std::nullopt};
  EXPECT_EQ(rec::write_record(c).dump(),
            R"({"provider":"p","model":"m","messages":[{"role":"user","content":"x"}],)"
            R"("temperature":null,"maxTokens":5,"feature":null})");
}

}  // namespace
}  // namespace qd::ipc
