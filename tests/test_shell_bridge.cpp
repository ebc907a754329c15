// The desktop bridge's decisions without a window: who may call, what a
// message means, the answers and events the page receives, where links go,
// and which URLs name page files and local files.
#include <gtest/gtest.h>

#include "shell/gtk/bridge_protocol.hpp"

namespace narrafon::shell {
namespace {

TEST(ShellOrigin, OnlyThePagesOwnOriginMayCall) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"narrafon://app/", true},
      {"narrafon://app", true},
      {"narrafon://app/podcast?x=1#top", true},
      {"NARRAFON://APP/studio", true},
      {"narrafon://app.evil.example/", false},
      {"narrafon://appx/", false},
      {"narrafon://app:8080/", false},
      {"narrafon://user@app/", false},
      {"narrafon://other/", false},
      {"narrafon-file://local/tmp/x.html", false},
      {"https://narrafon.app/", false},
      {"http://app/", false},
      {"about:blank", false},
      {"data:text/html,<script>1</script>", false},
      {"file:///home/user/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.allowed) << c.uri;
}

// The name in the refusal comes from "cmd", or from "dialog" for a dialog message. With neither,
// "<unnamed>" takes its place, so the page still gets an answer.
TEST(ShellOrigin, RefusalNamesTheCommandInTheAclForm) {
  EXPECT_EQ(refused_envelope(json{{"cmd", "clear_cache"}}),
            (json{{"ok", false}, {"error", "Command clear_cache not allowed by ACL"}}));
  EXPECT_EQ(refused_envelope(json{{"dialog", "save"}})["error"],
            "Command save not allowed by ACL");
  // A bare number has no members, and looking one up by key in it would throw, so the type has to
  // be checked before the name is read.
  EXPECT_EQ(refused_envelope(json(42))["error"], "Command <unnamed> not allowed by ACL");
}

// std::get throws when the variant holds another alternative, so a message parsed as the wrong
// kind fails the test without a check of its own.
TEST(ShellMessage, CommandCalls) {
  auto call = std::get<CommandCall>(parse_request(
      json{{"cmd", "chunk_text"}, {"args", {{"script", "Hi."}}}}));
  EXPECT_EQ(call.cmd, "chunk_text");
  EXPECT_EQ(call.args, (json{{"script", "Hi."}}));
  // Commands without arguments may omit them or send null.
  for (const json& message : {json{{"cmd", "cache_size"}},
                              json{{"cmd", "cache_size"}, {"args", nullptr}}}) {
    auto c = std::get<CommandCall>(parse_request(message));
    // A missing "args" and a null one both end as an empty object, so whoever takes the call sees
    // one form only.
    EXPECT_EQ(c.args, json::object()) << message;
  }
}

TEST(ShellMessage, Dialogs) {
  EXPECT_TRUE(std::holds_alternative<PickFolder>(parse_request(json{{"dialog", "pickFolder"}})));
  auto save = std::get<SaveDialog>(parse_request(json::parse(R"({
    "dialog": "save", "defaultPath": "/home/u/voiceover.mp3",
    "filters": [{"name": "MP3 audio", "extensions": ["mp3"]},
                {"name": "Subtitles", "extensions": ["srt", "vtt"]}]})")));
  EXPECT_EQ(save.default_path, "/home/u/voiceover.mp3");
  // An assertion that stops the test, since filters[1] is read next and would lie past the end of
  // a shorter list.
  ASSERT_EQ(save.filters.size(), 2u);
  EXPECT_EQ(save.filters[1].name, "Subtitles");
  EXPECT_EQ(save.filters[1].extensions, (std::vector<std::string>{"srt", "vtt"}));
  auto open = std::get<OpenDialog>(parse_request(json::parse(R"({
    "dialog": "open", "title": "Open a file", "defaultPath": "/home/u/Books/",
    "filters": [{"name": "Books", "extensions": ["epub", "pdf"]}]})")));
  EXPECT_EQ(open.title, "Open a file");
  // The same "defaultPath" key that fills default_path for a save fills start_folder here, with
  // its trailing slash kept.
  EXPECT_EQ(open.start_folder, "/home/u/Books/");
  ASSERT_EQ(open.filters.size(), 1u);
  EXPECT_EQ(open.filters[0].extensions, (std::vector<std::string>{"epub", "pdf"}));
  auto reveal = std::get<RevealPath>(
      parse_request(json{{"dialog", "reveal"}, {"path", "/home/u/Narrafon-1/voiceover.mp3"}}));
  EXPECT_EQ(reveal.path, "/home/u/Narrafon-1/voiceover.mp3");
  // A reveal needs a non-empty string: a missing path, an empty one and a number are each a
  // BadMessage.
  for (const json& bad : {json{{"dialog", "reveal"}}, json{{"dialog", "reveal"}, {"path", ""}},
                          json{{"dialog", "reveal"}, {"path", 3}}})
    EXPECT_TRUE(std::holds_alternative<BadMessage>(parse_request(bad))) << bad.dump();
}

TEST(ShellMessage, MalformedMessagesAreAnsweredNotDropped) {
  struct Case {
    json message;
    // Only the start of the error is compared, so wording after it may change freely.
    const char* error_start;
  };
  // The first four rows have no usable "cmd" or "dialog" string and share one general error; an
  // unknown dialog is named in its error, and a known one with a field of the wrong type says
  // which dialog was invalid. In the last row only the extension is wrong, a number where text
  // belongs, so the check has to reach inside each filter's list.
  const Case cases[] = {
      {json(42), "invalid bridge message"},
      {json::array({"chunk_text"}), "invalid bridge message"},
      {json{{"cmd", 7}}, "invalid bridge message"},
      {json{{"args", json::object()}}, "invalid bridge message"},
      {json{{"dialog", "openAll"}}, "Command openAll not found"},
      {json{{"dialog", "open"}, {"title", 3}}, "invalid open dialog"},
      {json{{"dialog", "open"}, {"filters", "epub"}}, "invalid open dialog"},
      {json{{"dialog", "save"}, {"defaultPath", 3}}, "invalid save dialog"},
      {json{{"dialog", "save"}, {"filters", "mp3"}}, "invalid save dialog"},
      {json{{"dialog", "save"}, {"filters", {{{"name", "A"}, {"extensions", {1}}}}}},
       "invalid save dialog"},
  };
  for (const auto& c : cases) {
    auto request = parse_request(c.message);
    ASSERT_TRUE(std::holds_alternative<BadMessage>(request)) << c.message;
    // rfind with position 0 can match only at the very start, so a result of 0 means the error
    // begins with the expected text.
    EXPECT_EQ(std::get<BadMessage>(request).error.rfind(c.error_start, 0), 0u)
        << c.message << " -> " << std::get<BadMessage>(request).error;
  }
}

// The serialized text is compared, so member order counts as well as content. "ok" comes before
// "error", which an object that sorts its keys would reverse.
TEST(ShellMessage, Envelopes) {
  EXPECT_EQ(reply_envelope(Reply{true, json::array({"a"}), ""}).dump(),
            R"({"ok":true,"value":["a"]})");
  // A null value is still written out on success; the member is not left off.
  EXPECT_EQ(reply_envelope(Reply{true, nullptr, ""}).dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(Reply{false, nullptr, "There is no text to generate."}).dump(),
            R"({"ok":false,"error":"There is no text to generate."})");
  // No path is a successful answer holding null, not an error.
  EXPECT_EQ(dialog_envelope(std::nullopt).dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(dialog_envelope("/tmp/a b").dump(), R"({"ok":true,"value":"/tmp/a b"})");
}

TEST(ShellEvents, ScriptQuotesNameAndPayload) {
  // The script tests for the handler before calling it, so an event that arrives before the page
  // has defined one does nothing.
  EXPECT_EQ(event_script("generation-progress", json{{"completed", 1}, {"total", 3}}),
            "window.__narrafonEvent && window.__narrafonEvent(\"generation-progress\", "
            "{\"completed\":1,\"total\":3});");
  // Text from files cannot break out of the string literal.
  std::string script = event_script("x\");alert(1);//", json("\xff</script>"));
  // The quote inside the name must arrive as \" so that the JavaScript string runs on to its real
  // closing quote and alert(1) stays text.
  EXPECT_NE(script.find(R"("x\");alert(1);//")"), std::string::npos) << script;
  // The byte FF never occurs in UTF-8, and the JSON library's default dump throws on it. EF BF BD
  // is U+FFFD, the replacement character.
  EXPECT_NE(script.find("\xEF\xBF\xBD"), std::string::npos) << "invalid UTF-8 is replaced";
}

TEST(ShellNavigation, LinksAndNavigation) {
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    bool new_window, modifier;
    V verdict;
  };
  // A page URI is allowed unless it asks for a new window. Web, mail and telephone links go
  // outside only with a new window or a modifier, whatever the case of the scheme; other schemes
  // are refused even with both flags set, as the javascript row shows.
  const Case cases[] = {
      {"narrafon://app/settings", false, false, V::Allow},
      {"narrafon://app/settings", false, true, V::Allow},
      {"narrafon://app/", true, false, V::Refuse},  // never a second window
      {"https://example.com/", true, false, V::OpenExternally},
      {"http://example.com/", false, true, V::OpenExternally},
      {"HTTPS://example.com/", true, false, V::OpenExternally},
      {"mailto:someone@example.com", true, false, V::OpenExternally},
      {"tel:+123", false, true, V::OpenExternally},
      {"https://example.com/", false, false, V::Refuse},  // never inside the window
      {"file:///etc/passwd", true, false, V::Refuse},
      {"javascript:alert(1)", true, true, V::Refuse},
      {"ftp://example.com/", true, false, V::Refuse},
      {"narrafon-file://local/tmp/a.mp3", false, false, V::Refuse},
      {"narrafon://other/", false, false, V::Refuse},
      {"about:blank", false, false, V::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_navigation(c.uri, c.new_window, c.modifier), c.verdict)
        << c.uri << " new_window=" << c.new_window << " modifier=" << c.modifier;
}

// Query and fragment are cut off and an empty path becomes "/". Another host gives nullopt, which
// stays distinct from the root page.
TEST(ShellUrls, PagePaths) {
  EXPECT_EQ(page_path("narrafon://app/"), "/");
  EXPECT_EQ(page_path("narrafon://app"), "/");
  EXPECT_EQ(page_path("narrafon://app/assets/index-1a2b.js?v=1"), "/assets/index-1a2b.js");
  EXPECT_EQ(page_path("narrafon://app/podcast#x"), "/podcast");
  EXPECT_EQ(page_path("narrafon://other/index.html"), std::nullopt);
}

TEST(ShellUrls, FileUrlPaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // In "%252F" the "%25" decodes to "%" and the "2F" after it is plain text, giving "%2F"; a
  // second pass would turn that into a slash. An escape cut short, one that is not hexadecimal, an
  // encoded NUL, a missing path and a foreign host or scheme each give nullopt rather than a
  // partly decoded path.
  const Case cases[] = {
      {"narrafon-file://local/home/u/.cache/com.narrafon.tts/jobs/1/output.mp3?t=17",
       "/home/u/.cache/com.narrafon.tts/jobs/1/output.mp3"},
      {"narrafon-file://local/home/u/My%20Files/%C3%A9t%C3%A9.mp3",
       "/home/u/My Files/\xC3\xA9t\xC3\xA9.mp3"},
      // Decoded once only: an encoded "%2F" stays for the scope check to refuse.
      {"narrafon-file://local/a/%252F/b.mp3", "/a/%2F/b.mp3"},
      {"narrafon-file://local/a/b%2", std::nullopt},
      {"narrafon-file://local/a/b%zz", std::nullopt},
      {"narrafon-file://local/a%00b", std::nullopt},
      {"narrafon-file://local", std::nullopt},
      {"narrafon-file://elsewhere/a.mp3", std::nullopt},
      {"narrafon://app/a.mp3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_path(c.uri), c.path) << c.uri;
}

// The split falls at the last slash, which belongs to neither half.
TEST(ShellDialogs, DefaultPathSplitsIntoFolderAndName) {
  // The extra parentheses keep the commas of the pair from being taken as separators of macro
  // arguments.
  EXPECT_EQ(split_default_path("/home/u/Narrafon/voiceover.mp3"),
            (std::pair<std::string, std::string>{"/home/u/Narrafon", "voiceover.mp3"}));
  // Without a slash the whole text is the name and the folder is empty.
  EXPECT_EQ(split_default_path("voiceover.mp3"),
            (std::pair<std::string, std::string>{"", "voiceover.mp3"}));
  // A trailing slash means a folder with no name suggested: "/home/u/" gives "/home/u" and an
  // empty name.
  EXPECT_EQ(split_default_path("/home/u/"),
            (std::pair<std::string, std::string>{"/home/u", ""}));
  EXPECT_EQ(split_default_path(""), (std::pair<std::string, std::string>{"", ""}));
}

}  // namespace
}  // namespace narrafon::shell
