// The element of the import envelope that carries the password: the request
// writes it, and every dump and trace of a request masks its value.
#pragma once

#include <string>

inline constexpr const char* PASSWORD_ELEMENT = "AuthenticationKey";

// Its opening marker, "<AuthenticationKey>".
inline const std::string& password_element_open() {
  static const std::string marker = std::string("<") + PASSWORD_ELEMENT + ">";
  return marker;
}

// Its closing marker, "</AuthenticationKey>".
inline const std::string& password_element_close() {
  static const std::string marker = std::string("</") + PASSWORD_ELEMENT + ">";
  return marker;
}
