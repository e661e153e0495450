// Root of the exceptions thrown by the time service. It is deliberately not derived from
// std::exception: callers that handle both kinds need a handler for each.
#ifndef INF_EXCEPTION_H
#define INF_EXCEPTION_H

#include <ostream>
#include <string>

class Inf_Exception {
 public:
  Inf_Exception(const std::string& errorString, int errorCode);
  Inf_Exception(const Inf_Exception& other) = default;
  Inf_Exception& operator=(const Inf_Exception& other) = default;
  virtual ~Inf_Exception();

  int getErrorCode() const;
  // A copy of the message text.
  std::string getErrorString() const;

  // Writes three lines, each flushed:
  //   Inf_Exception
  //     Error String: <text>
  //     Error Code: <code>
  friend std::ostream& operator<<(std::ostream& os, const Inf_Exception& e);

 private:
  // Not used; leaves code 0 and an empty text.
  Inf_Exception();

  int myErrorCode;
  std::string myErrorString;
};

#endif  // INF_EXCEPTION_H
