/*
 * Builds the handler that passes each page request to the command dispatcher. The handler owns a
 * share of the state, which therefore lives at least as long as the handler.
 */
#include "presentation/page_requests.h"

#include "presentation/commands/dispatcher.h"

namespace parlivo {

platform::PageRequestHandler page_request_handler(std::shared_ptr<AppState> state) {
  return [state = std::move(state)](const platform::AppHandle& app, platform::PageRequest request, platform::PageReply reply) {
    return commands::invoke_handler(commands::CommandContext{app, state}, std::move(request), commands::Reply(std::move(reply)));
  };
}

}  // namespace parlivo
