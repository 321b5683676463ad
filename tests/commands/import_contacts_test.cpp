// The argument intake of the contact preview commands: the gateway's body
// when the session's services are missing, the shell's text for an argument
// that is missing or of another kind (naming the key and the command, with
// no host job run), and the decoded forms that reach the host: a card
// ordinal of up to 4,294,967,295, a null cursor or classification read as
// none, and a cursor handle over 48 bytes refused before the attempt is
// looked up.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/session_services.h"
#include "application/import/host/import_host.h"
#include "command_reply.h"
#include "commands/import_contacts.h"

namespace tovren::commands {
namespace {

using J = nlohmann::ordered_json;
using Body = void (*)(app::CommandRequest);

using command_reply::Reply;

struct Command {
  Body body;
  const char* name;
  J args;  // well-formed arguments for an attempt that does not exist
};

const std::string kAttempt(48, 'a');
const std::string kPreview(48, 'b');

std::vector<Command> commands() {
  const J handles{{"attemptHandle", kAttempt}, {"previewHandle", kPreview}};
  const auto with = [&](J extra) {
    J args = handles;
    for (auto& [key, value] : extra.items()) args[key] = value;
    return args;
  };
  return {{&import_contacts_card, "import_contacts_card", with({{"cardOrdinal", 1}})},
          {&import_contacts_card_phones, "import_contacts_card_phones", with({{"cardOrdinal", 1}})},
          {&import_contacts_card_properties, "import_contacts_card_properties", with({{"cardOrdinal", 1}})},
          {&import_contacts_cards, "import_contacts_cards", handles},
          {&import_contacts_search, "import_contacts_search", with({{"query", "a"}, {"sort", "ordinal"}})},
          {&import_contacts_key_holders, "import_contacts_key_holders", with({{"key", "0521234567"}})},
          {&import_contacts_shared_keys, "import_contacts_shared_keys", with({{"section", "in_file"}})},
          {&import_contacts_cf20, "import_contacts_cf20", handles},
          {&import_contacts_mat20, "import_contacts_mat20", handles}};
}

struct ContactCommands : ::testing::Test {
  std::shared_ptr<app::Application> application;

  void SetUp() override {
    auto context = app::generate_app_context();
    app::Runtime::Options options;
    options.workers = 1;
    application = std::make_shared<app::Application>(std::move(*context), app::WorkspaceLocation{}, false,
                                                      std::make_unique<app::Runtime>(options));
  }
  void TearDown() override { application->shutdown(); }

  // An open session (no workspace file behind it) whose registry holds its
  // ticket and an import host without an attempt.
  void open_session() {
    const std::uint64_t epoch = *app::next_session_epoch();
    auto gate = app::AdmissionGate::create(epoch);
    const auto& controller = application->session_controller();
    ASSERT_TRUE(controller->begin_open());
    ASSERT_TRUE(controller->install_open(std::make_shared<app::OpenWorkspace>(gate), "/w/workspace.db", epoch));
    auto deps = std::make_shared<import_host::ImportHostDependencies>();
    deps->ticket = *controller->capture();
    deps->gate = gate;
    deps->admission_token = gate->token();
    app::ServiceMap map;
    map.insert(std::make_shared<app::SessionTicket>(*controller->capture()));
    map.insert(std::make_shared<import_host::ImportHost>(deps));
    application->session_services()->install(std::move(map));
  }

  Reply call(Body body, std::string name, J args) {
    return command_reply::call_body(application, body, std::move(name), std::move(args));
  }
  std::string code(Body body, std::string name, J args) {
    const Reply reply = call(body, std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, app::ReplyKind::Failure);
    return reply.value.is_object() ? reply.value.value("code", "") : reply.value.dump();
  }
  // The shell's argument text for `key` of `name`, of a value of another
  // kind or of a missing key.
  static std::string shell_text(std::string_view key, std::string_view name) {
    return J("invalid args `" + std::string(key) + "` for command `" + std::string(name) +
             "`: expected a value of the allowed type")
        .dump();
  }
  static std::string missing_text(std::string_view key, std::string_view name) {
    return J("invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: command " +
             std::string(name) + " missing required key " + std::string(key))
        .dump();
  }
};

TEST_F(ContactCommands, MissingServicesAnswerTheGatewaysBody) {
  for (const Command& c : commands()) {
    const Reply reply = call(c.body, c.name, c.args);
    EXPECT_EQ(reply.kind, app::ReplyKind::Failure);
    EXPECT_EQ(reply.value, (J{{"code", "WORKSPACE_LOCKED"}, {"message", "The workspace is not available right now."}}))
        << c.name;
  }
}

TEST_F(ContactCommands, ArgumentsAreReadInOrderAndRefusedByKey) {
  open_session();
  for (const Command& c : commands()) {
    // Well formed: the host is asked, and knows no such attempt.
    EXPECT_EQ(code(c.body, c.name, c.args), "ATTEMPT_NOT_FOUND") << c.name;
    // Each required key missing, then of another kind.
    for (const auto& [key, value] : c.args.items()) {
      J missing = c.args;
      missing.erase(key);
      EXPECT_EQ(code(c.body, c.name, missing), missing_text(key, c.name)) << c.name << " " << key;
      J mistyped = c.args;
      mistyped[key] = value.is_string() ? J(7) : J("7");
      EXPECT_EQ(code(c.body, c.name, mistyped), shell_text(key, c.name)) << c.name << " " << key;
    }
    // Both handles missing: the first is named.
    J neither = c.args;
    neither.erase("attemptHandle");
    neither.erase("previewHandle");
    EXPECT_EQ(code(c.body, c.name, neither), missing_text("attemptHandle", c.name)) << c.name;
  }
}

TEST_F(ContactCommands, CardOrdinalsCursorsAndClassifications) {
  open_session();
  const J handles{{"attemptHandle", kAttempt}, {"previewHandle", kPreview}};
  struct Case {
    J ordinal;
    bool decodes;
  };
  const Case ordinals[] = {{0, true},       {4'294'967'295ll, true}, {-1, false},
                           {4'294'967'296ll, false}, {1.5, false},   {"3", false}, {nullptr, false}};
  for (const Case& c : ordinals) {
    J args = handles;
    args["cardOrdinal"] = c.ordinal;
    EXPECT_EQ(code(&import_contacts_card, "import_contacts_card", args),
              c.decodes ? "ATTEMPT_NOT_FOUND" : shell_text("cardOrdinal", "import_contacts_card"))
        << c.ordinal;
  }
  {
    EXPECT_EQ(code(&import_contacts_card, "import_contacts_card", handles),
              missing_text("cardOrdinal", "import_contacts_card"));
  }
  // A null or absent cursor and classification are none; a handle over 48
  // bytes is refused before the attempt is looked up, one of 48 is not.
  for (const J& extra : {J{{"cursorHandle", nullptr}}, J{{"classification", nullptr}}, J::object()}) {
    J args = handles;
    for (auto& [key, value] : extra.items()) args[key] = value;
    EXPECT_EQ(code(&import_contacts_cards, "import_contacts_cards", args), "ATTEMPT_NOT_FOUND") << extra;
  }
  J long_cursor = handles;
  long_cursor["cursorHandle"] = std::string(49, 'c');
  EXPECT_EQ(code(&import_contacts_cf20, "import_contacts_cf20", long_cursor), "CURSOR_NOT_FOUND");
  long_cursor["cursorHandle"] = std::string(48, 'c');
  EXPECT_EQ(code(&import_contacts_cf20, "import_contacts_cf20", long_cursor), "ATTEMPT_NOT_FOUND");
  J mistyped = handles;
  mistyped["cursorHandle"] = 12;
  EXPECT_EQ(code(&import_contacts_mat20, "import_contacts_mat20", mistyped),
            shell_text("cursorHandle", "import_contacts_mat20"));
  mistyped = handles;
  mistyped["classification"] = 1;
  EXPECT_EQ(code(&import_contacts_cards, "import_contacts_cards", mistyped),
            shell_text("classification", "import_contacts_cards"));
}

}  // namespace
}  // namespace tovren::commands
