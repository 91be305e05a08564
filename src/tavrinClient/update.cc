#include "tavrinClient/update.h"

#include "output.h"
#include "tavrinClient/auth.h"
#include "tavrinClient/diagnosis.h"
#include "tavrinClient/reads.h"

namespace tavrin {

int PutData(Session& session, const std::string& url, BodySource& body, std::string& err) {
  HttpRequest request;
  request.method = "PUT";
  request.url = url;
  // The record goes to its own URL only, and only as a PUT with its body.
  request.redirects = HttpRequest::Redirects::SamePath;
  request.headers.push_back("Content-Type: application/json");
  request.source = &body;
  HttpResponse response;
  if (SendAuthorised(session, request, Operation::Update, response, err) != 0) return -1;
  // The answer's body is never shown: the status alone tells whether the update
  // was applied, and only the server's error words go into the cause.
  std::string entry;
  if (judge_response(response, Operation::Update, entry, err, acting_as(session.login_place())) ==
      0)
    return 0;
  report(entry);
  return -1;
}

}  // namespace tavrin
