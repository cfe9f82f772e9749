// The login, ticket and logout commands of a context.
#include <cstring>

#include "dtb/client/command.h"
#include "dtb/client/context.h"
#include "sup/codec/scrambler.h"
#include "sup/core/system_info.h"
#include "sup/text/utf8_string.h"

namespace {

// A status inside the login condition range counts as success next to 0: the service has logged
// the user in but has something to report. Callers must therefore not take a nonzero status alone
// for a failed login.
bool LoginSucceeded(uint32_t status) {
  return status == 0 ||
         (status >= DTB_STATUS_LOGIN_CONDITION_FIRST && status <= DTB_STATUS_LOGIN_CONDITION_LAST);
}

}  // namespace

uint32_t PrvEntLoginCommand(_tagENTCTX* context) {
  DtbCommand command(context->connection);
  uint32_t status = command.Allocate(DTBCMD_LOGIN, sizeof(_tagDTBCMD_LOGIN));
  if (status != 0) return status;
  auto* request = command.As<_tagDTBCMD_LOGIN>();
  Utf8ncpy(request->userName, context->userName, sizeof(request->userName));
  // A password the context holds scrambled is copied as it is, since putting it through
  // SvcEncrypt2 again would change it a second time.
  if (context->passwordScrambled)
    Utf8ncpy(request->password, context->password, sizeof(request->password));
  else
    SvcEncrypt2(request->password, context->password, sizeof(request->password));
  SvcGetNodeGuid(&request->nodeGuid);
  status = command.Submit();
  if (LoginSucceeded(status)) {
    // The login id is read for a condition status too, and that status is still returned below. If
    // the id can't be read, the failure replaces the condition.
    uint32_t idStatus = command.ReplyId(&context->loginId);
    if (idStatus != 0) return idStatus;
  }
  return status;
}

uint32_t PrvEntTicketLoginCommand(_tagENTCTX* context) {
  DtbCommand command(context->connection);
  uint32_t status = command.Allocate(DTBCMD_TICKET_LOGIN, sizeof(_tagDTBCMD_TICKET));
  if (status != 0) return status;
  auto* request = command.As<_tagDTBCMD_TICKET>();
  // PrvEntGetTicketCommand fills these two fields from 32-bit reply words, so narrowing them back
  // loses nothing of a ticket obtained there.
  request->word[0] = static_cast<uint32_t>(context->ticket.word0);
  request->word[1] = static_cast<uint32_t>(context->ticket.word1);
  request->word[2] = context->ticket.word2;
  request->word[3] = context->ticket.word3;
  status = command.Submit();
  // Only 0 counts here; a login condition status is returned without reading the id.
  if (status == 0) status = command.ReplyId(&context->loginId);
  return status;
}

uint32_t PrvEntLogoutCommand(_tagENTCTX* context) {
  DtbCommand command(context->connection);
  // The request is a bare header without a login id, and context->loginId keeps its value
  // afterwards.
  uint32_t status = command.Allocate(DTBCMD_LOGOUT, SYS_CMD_HEADER_LENGTH);
  if (status != 0) return status;
  return command.Submit();
}

uint32_t PrvEntGetTicketCommand(uint64_t connection, _tagDTBTKT* ticket) {
  DtbCommand command(connection);
  uint32_t status = command.Allocate(DTBCMD_GET_TICKET, SYS_CMD_HEADER_LENGTH);
  if (status != 0) return status;
  status = command.Submit();
  if (status != 0) return status;
  const auto* reply = command.As<_tagDTBCMD_TICKET>();
  ticket->word0 = reply->word[0];
  ticket->word1 = reply->word[1];
  ticket->word2 = reply->word[2];
  ticket->word3 = reply->word[3];
  return 0;
}
