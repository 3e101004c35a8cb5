#include "presentation/page_requests.h"

#include "presentation/commands/dispatcher.h"

namespace parlivo {

platform::PageRequestHandler page_request_handler(std::shared_ptr<AppState> state) {
  return [state = std::move(state)](const platform::AppHandle& app, platform::PageRequest request, platform::PageReply reply) {
    commands::Reply answer([reply = std::move(reply)](commands::CommandAnswer given) { reply({given.ok, std::move(given.json)}); });
    return commands::invoke_handler(commands::CommandContext{app, state},
                                    commands::CommandRequest{.name = std::move(request.command),
                                                             .args = std::move(request.args),
                                                             .raw_payload = request.raw_payload,
                                                             .window_label = std::move(request.window_label)},
                                    std::move(answer));
  };
}

}  // namespace parlivo
