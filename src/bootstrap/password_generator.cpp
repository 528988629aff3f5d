#include "bootstrap/password_generator.h"

#include <openssl/rand.h>

#include "core/errors.h"

namespace qv {

char secure_choice(const std::string& alphabet) {
  if (alphabet.empty() || alphabet.size() > 256) throw Error("secure_choice needs 1 to 256 characters");
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so that every character is equally likely.
  const unsigned limit = 256 - 256 % alphabet.size();
  for (;;) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) throw Error("The secure random source failed");
    if (byte < limit) return alphabet[byte % alphabet.size()];
  }
}

std::string generate_password() {
  static const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  static const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const std::string digits = "0123456789";
  static const std::string symbols = "!\"#$%&'()*+,-.";  // codes 33 to 46
  std::string password;
  for (int i = 0; i < 9; ++i) password += secure_choice(lower);
  password += secure_choice(upper);
  password += secure_choice(digits);
  password += secure_choice(symbols);
  return password;
}

}  // namespace qv
