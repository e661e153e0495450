/*
 * Carries an integer error code and a message from the throw to its handler; the default is code 0
 * with an empty message, and the stream operator prints both under a heading line.
 */
#include "Inf_Exception.h"

Inf_Exception::Inf_Exception() : myErrorCode(0) {}

Inf_Exception::Inf_Exception(const std::string& errorString, int errorCode)
    : myErrorCode(errorCode), myErrorString(errorString) {}

Inf_Exception::~Inf_Exception() {}

int Inf_Exception::getErrorCode() const { return myErrorCode; }

std::string Inf_Exception::getErrorString() const { return myErrorString; }

std::ostream& operator<<(std::ostream& os, const Inf_Exception& e) {
  os << "Inf_Exception" << std::endl;
  os << "  Error String: " << e.myErrorString << std::endl;
  os << "  Error Code: " << e.myErrorCode << std::endl;
  return os;
}
