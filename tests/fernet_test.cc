/*
 * Tests the Fernet module: key decoding from hex, standard or URL-safe base64, encode_key, encrypt
 * with a chosen IV and time stamp, and verify_and_decrypt with a list of keys, a maximum age and a
 * current time. It also covers the base64 helpers. The FernetVectors fixture reads the published
 * vector files with the project's JSON reader, and the vector tests compare tokens and plaintexts
 * with them. Other tests build tokens with fixed IVs so that any failure repeats.
 */
#include "fernet.h"

#include <openssl/err.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "fernet_seal.h"
#include "tavrinClient/json.h"
#include "test_helpers.h"

namespace tavrin::fernet {
namespace {

// "1985-10-26T01:20:01-07:00" as Unix time.
int64_t rfc3339(const std::string& text) {
  // timegm reads the fields as UTC, and the zone offset is then removed. For example,
  // "01:20:01-07:00" gives 25200 s of offset, and the minus sign adds them, giving 08:20:01 UTC. A
  // trailing 'Z' leaves both offset parts at 0.
  std::tm tm{};
  int offset_h = 0, offset_m = 0;
  char sign = '+';
  sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
         &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sign, &offset_h, &offset_m);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  int64_t offset = (offset_h * 60 + offset_m) * 60;
  return static_cast<int64_t>(timegm(&tm)) - (sign == '-' ? -offset : offset);
}

// One case of the published Fernet vectors; a file holds a list of them.
struct Vector {
  // now stays RFC 3339 text and is turned into Unix time by rfc3339 when used.
  std::string desc, token, now, src, secret;
  int64_t ttl_sec = 0;
  std::array<unsigned char, 16> iv{};
};

// The cases of one vector file, read with the tools' own JSON reader; false
// with the reason when the text is not a list of such cases.
bool decode_vectors(const std::string& text, std::vector<Vector>& out, std::string& err) {
  Json doc;
  if (parse_json(text, doc, &err) != 0) return false;
  if (!doc.is_array()) {
    err = "not a JSON list";
    return false;
  }
  for (const Json& c : doc.elements()) {
    if (!c.is_object()) {
      err = "a case is not a JSON object";
      return false;
    }
    Vector& v = out.emplace_back();
    const std::pair<std::string_view, std::string*> texts[] = {{"desc", &v.desc},
                                                               {"token", &v.token},
                                                               {"now", &v.now},
                                                               {"src", &v.src},
                                                               {"secret", &v.secret}};
    // Keys are matched by name; unknown keys and values of the wrong type are skipped, leaving the
    // field's default. Only "iv" is checked strictly and must be a list of exactly 16 numbers.
    for (const auto& [key, value] : c.members()) {
      for (const auto& [name, field] : texts) {
        if (key == name && value.is_string()) *field = value.text();
      }
      if (key == "ttl_sec" && value.is_number()) v.ttl_sec = std::stoll(value.number_text());
      if (key != "iv") continue;
      bool bytes = value.is_array() && value.elements().size() == v.iv.size();
      for (size_t i = 0; bytes && i < v.iv.size(); ++i) {
        const Json& byte = value.elements()[i];
        bytes = byte.is_number();
        // Each IV number is narrowed to one byte.
        if (bytes) v.iv[i] = static_cast<unsigned char>(std::stoi(byte.number_text()));
      }
      if (!bytes) {
        err = "an iv is not a list of 16 numbers";
        return false;
      }
    }
  }
  return true;
}

// The published Fernet vectors, read where the project's shared data lies. A
// checkout without them skips these tests and says where they are expected;
// under CI=true their absence fails.
class FernetVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    // Each file fills its own list. An empty read counts as missing, and a file that is present
    // but malformed fails at once.
    for (auto [name, cases] :
         {std::pair{"generate.json", &generate_}, std::pair{"verify.json", &verify_},
          std::pair{"invalid.json", &invalid_}}) {
      std::string text = testing::read_file(std::string(FERNET_VECTORS_DIR) + "/" + name);
      if (text.empty()) {
        missing += std::string(missing.empty() ? "" : ", ") + name;
        continue;
      }
      std::string err;
      ASSERT_TRUE(decode_vectors(text, *cases, err)) << name << ": " << err;
    }
    if (missing.empty()) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") {
      FAIL() << "CI=true, and the Fernet vectors (" << missing << ") are missing from "
             << FERNET_VECTORS_DIR;
    }
    GTEST_SKIP() << "the Fernet vectors (" << missing << ") are expected in " << FERNET_VECTORS_DIR;
  }

  std::vector<Vector> generate_, verify_, invalid_;
};

// A bad key is reported through EXPECT, and a default Key is returned so the calling test still
// runs.
Key key_of(const std::string& text) {
  Key key;
  std::string error;
  EXPECT_EQ(decode_key(text, key, error), 0) << error;
  return key;
}

// Each token opens with its vector's maximum age and time, and again with age 0 from a time far
// beyond it.
TEST_F(FernetVectors, VerifyOpensTheToken) {
  ASSERT_FALSE(verify_.empty());
  for (const Vector& c : verify_) {
    Key key = key_of(c.secret);
    std::string plain;
    int64_t now = rfc3339(c.now);
    EXPECT_EQ(verify_and_decrypt(c.token, {key}, c.ttl_sec, now, plain), 0);
    EXPECT_EQ(plain, c.src);
    // Maximum age 0: the time stamp is not looked at, however far away now is.
    EXPECT_EQ(verify_and_decrypt(c.token, {key}, 0, now + 100000000, plain), 0);
    EXPECT_EQ(plain, c.src);
  }
}

// The invalid file is expected to hold exactly 8 cases. Each must be refused without leaving an
// OpenSSL error queued. Cases whose description mentions TS or TTL fail only on time, so they open
// once the maximum age is 0, and the test expects their opened text to be empty.
TEST_F(FernetVectors, InvalidTokensAreRefused) {
  ASSERT_EQ(invalid_.size(), 8u);
  for (const Vector& c : invalid_) {
    const std::string& desc = c.desc;
    Key key = key_of(c.secret);
    std::string plain = "untouched";
    int64_t now = rfc3339(c.now);
    EXPECT_EQ(verify_and_decrypt(c.token, {key}, c.ttl_sec, now, plain), -1) << desc;
    // A refused token leaves no reason queued for the next failure of the library to report.
    EXPECT_EQ(ERR_peek_error(), 0u) << desc;
    bool time_only = desc.find("TS") != std::string::npos || desc.find("TTL") != std::string::npos;
    int without_age = verify_and_decrypt(c.token, {key}, 0, now, plain);
    EXPECT_EQ(without_age, time_only ? 0 : -1) << desc;
    if (time_only) {
      EXPECT_EQ(plain, "") << desc;
    }
  }
}

// The same 32 raw bytes, written as 64 hex digits, URL-safe base64 and standard base64, must
// decode to one key. The first 16 bytes become the signing key and the last 16 the encryption key.
// The high byte values put '-' or '_' into the URL-safe text, which the ASSERT_NE confirms.
TEST(FernetKey, ThreeFormsOfOneKey) {
  std::string raw;
  for (int i = 0; i < 32; ++i) raw.push_back(static_cast<char>(0xf0 + i * 3));
  std::string hex;
  for (char byte : raw) {
    unsigned char c = static_cast<unsigned char>(byte);
    char buf[3];
    snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  std::string url = testing::base64_url(raw);
  std::string standard = url;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  ASSERT_NE(url, standard);
  Key a = key_of(url), b = key_of(hex), c = key_of(standard);
  EXPECT_EQ(a.signing, b.signing);
  EXPECT_EQ(a.encryption, b.encryption);
  EXPECT_EQ(a.signing, c.signing);
  EXPECT_EQ(a.encryption, c.encryption);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), a.signing[0]);
  EXPECT_EQ(static_cast<unsigned char>(raw[16]), a.encryption[0]);
}

// Each reason describes the key (empty, wrong alphabet, or the decoded length in bytes) and never
// quotes it. A 44-character key cut to 43 loses its padding and is refused as not base64.
TEST(FernetKey, UnusableKeysAreNamedWithoutTheKey) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"", "the key is empty"},
      {std::string(64, 'g'), "the key is neither hexadecimal nor base64"},
      {"c2hvcnQ=", "the key is 5 bytes long instead of 32"},
      {testing::key_text('q').substr(0, 43), "the key is neither hexadecimal nor base64"},
      {"not base64 at all!", "the key is neither hexadecimal nor base64"},
  };
  for (const Case& c : cases) {
    Key key;
    std::string error;
    EXPECT_EQ(decode_key(c.text, key, error), -1) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

// The key list is tried in order, so a right key after a wrong one still opens the token. A stamp
// of 1 is far older than 60 s at the given time, so a maximum age refuses it. Empty and unpadded
// tokens are refused, as is a token whose version character or a character inside its signed data
// has changed.
TEST(FernetToken, DamagedTokensAndWrongKeysAreRefused) {
  const std::string key_text = testing::key_text('r');
  const std::string token = testing::seal(key_text, "hello", 1);
  Key right = key_of(key_text);
  Key wrong = key_of(std::string(64, 'a'));
  std::string plain;
  EXPECT_EQ(verify_and_decrypt(token, {right}, 0, 0, plain), 0);
  EXPECT_EQ(plain, "hello");
  // A token from 1970 still opens without a maximum age, not with one.
  EXPECT_EQ(verify_and_decrypt(token, {right}, 60, 1800000000, plain), -1);
  EXPECT_EQ(verify_and_decrypt(token, {wrong}, 0, 0, plain), -1);
  EXPECT_EQ(verify_and_decrypt(token, {wrong, right}, 0, 0, plain), 0);
  EXPECT_EQ(verify_and_decrypt("", {right}, 0, 0, plain), -1);
  std::string unpadded = token.substr(0, token.find('='));
  ASSERT_NE(unpadded, token);
  EXPECT_EQ(verify_and_decrypt(unpadded, {right}, 0, 0, plain), -1);
  std::string versioned = token;
  versioned[1] = 'B';  // the version byte changes
  EXPECT_EQ(verify_and_decrypt(versioned, {right}, 0, 0, plain), -1);
  std::string flipped = token;
  flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
  EXPECT_EQ(verify_and_decrypt(flipped, {right}, 0, 0, plain), -1);
}

// With the vector's IV and time stamp, encryption must reproduce the published token byte for
// byte.
TEST_F(FernetVectors, EncryptWritesTheGeneratedToken) {
  ASSERT_FALSE(generate_.empty());
  for (const Vector& c : generate_) {
    std::string token, error;
    ASSERT_EQ(encrypt(key_of(c.secret), c.src, rfc3339(c.now), c.iv, token, error), 0) << error;
    EXPECT_EQ(token, c.token);
  }
}

// Lengths around the 16-byte block size, with a zero IV. A token length divisible by 4 shows the
// base64 padding is kept.
TEST(FernetToken, SealedTextsOfEveryLengthOpen) {
  Key key = key_of(testing::key_text('s'));
  std::array<unsigned char, 16> iv{};
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
    std::string plain(length, 'p'), token, error, opened;
    ASSERT_EQ(encrypt(key, plain, 1700000000, iv, token, error), 0);
    EXPECT_EQ(token.size() % 4, 0u);
    ASSERT_EQ(verify_and_decrypt(token, {key}, 0, 0, opened), 0) << length;
    EXPECT_EQ(opened, plain);
  }
}

// 32 bytes encode to 44 characters with padding, in the URL-safe alphabet only, and decode back
// unchanged.
TEST(FernetKey, EncodedKeyDecodesToTheSameKey) {
  Key key;
  for (size_t i = 0; i < 16; ++i) {
    key.signing[i] = static_cast<unsigned char>(0xf0 + i);
    key.encryption[i] = static_cast<unsigned char>(i * 17);
  }
  std::string text = encode_key(key);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.find_first_of("+/"), std::string::npos) << text;
  Key back = key_of(text);
  EXPECT_EQ(back.signing, key.signing);
  EXPECT_EQ(back.encryption, key.encryption);
}

// The second argument chooses the alphabet: true writes '-' and '_' where false writes '+' and
// '/'.
TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64_encode(raw, false), text);
    std::string back;
    EXPECT_TRUE(base64_decode(text, false, back));
    EXPECT_EQ(back, raw);
  }
  EXPECT_EQ(base64_encode("\xfb\xff", false), "+/8=");
  EXPECT_EQ(base64_encode("\xfb\xff", true), "-_8=");
}

// Decoding requires padding to a multiple of 4 and allows '=' only at the very end. It refuses
// three '=' and refuses URL-safe characters when the standard alphabet is asked for.
TEST(Base64, StrictPadding) {
  std::string out;
  EXPECT_TRUE(base64_decode("YQ==", false, out));
  EXPECT_EQ(out, "a");
  EXPECT_TRUE(base64_decode("YWI=", false, out));
  EXPECT_EQ(out, "ab");
  EXPECT_TRUE(base64_decode("", false, out));
  EXPECT_FALSE(base64_decode("YQ", false, out));
  EXPECT_FALSE(base64_decode("Y===", false, out));
  EXPECT_FALSE(base64_decode("YQ==YQ==", false, out));
  EXPECT_FALSE(base64_decode("-_==", false, out));
  EXPECT_TRUE(base64_decode("-_8=", true, out));
}

}  // namespace
}  // namespace tavrin::fernet
