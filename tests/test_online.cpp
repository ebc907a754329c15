// The real engine against the stand-in online voice service on this
// machine: what it sends, what it writes, how each failure reads, which
// voice source it uses, and a voice-over job through the core.
#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "jobs/pieces.hpp"
#include "json.hpp"
#include "support.hpp"

using narrafon::json;
using narrafon::test::build_dir;
using narrafon::test::slurp;
using narrafon::test::TempDir;
using narrafon::test::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kToken = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";
const std::string kBase = "/consumer/speech/synthesize/readaloud";
// Nothing listens on the discard port of this machine: no connection.
const std::string kNowhere = "ws://127.0.0.1:9" + kBase;

using Env = std::map<std::string, std::string>;

struct Outcome {
  int code = -1;
  std::string out, err;
  long peak_kb = 0;  // the process's peak resident memory (its VmHWM), in kB
};

// Runs a program with `env` added to a clean copy of ours; its output goes
// to files of `logs`.
pid_t spawn(const fs::path& program, const std::vector<std::string>& args, const Env& env,
            const fs::path& logs) {
  pid_t pid = fork();
  if (pid == 0) {
    int o = open((logs / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open((logs / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    dup2(o, 1), dup2(e, 2), dup2(n, 0);
    unsetenv("NARRAFON_VOICE_SOURCE");
    unsetenv("NARRAFON_SPEECH_ENDPOINT");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

Outcome run(const fs::path& program, const std::vector<std::string>& args, const Env& env) {
  TempDir logs;
  int status = 0;
  // The kernel's high-water mark of the child's resident memory, the
  // figure /proc shows as VmHWM, read when it ends so no peak is missed.
  rusage usage{};
  wait4(spawn(program, args, env, logs.path), &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(logs.path / "stdout"),
          slurp(logs.path / "stderr"), usage.ru_maxrss};
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  char hex[SHA256_DIGEST_LENGTH * 2 + 1];
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The stand-in service as its own process, with a control folder through
// which a test picks the scenario and reads what the service saw.
struct StandIn {
  explicit StandIn(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port-file=" + (dir.path / "port").string(),
                                  "--control=" + dir.path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = spawn(build_dir() / "tests" / "speech_service", args, {}, dir.path);
    for (int i = 0; i < 500 && !fs::exists(dir.path / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = std::stoi(slurp(dir.path / "port"));
  }
  ~StandIn() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  void play(const std::string& scenario) {
    write_file(dir.path / "scenario", scenario);
    fs::remove(dir.path / "log");
  }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(dir.path / "log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::vector<std::string> log_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : log())
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  }
  std::string url(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port) + kBase;
  }
  TempDir dir;
  pid_t pid = -1;
  int port = 0;
};

// One engine run in its own data root (where engine.json lives).
struct Engine {
  TempDir home;
  Env env;
  fs::path data() const { return home.path / "data" / "com.narrafon.tts"; }
  void settings(const std::string& text) { write_file(data() / "engine.json", text); }
  Outcome speak(const std::string& text, const fs::path& out, std::optional<fs::path> subs = std::nullopt,
                const std::string& voice = "en-US-AriaNeural") {
    std::vector<std::string> args{"synthesize", "--voice=" + voice, "--text=" + text, "--out=" + out.string(),
                                  "--rate=+10%", "--pitch=-5Hz", "--volume=+0%"};
    if (subs) args.push_back("--subs=" + subs->string());
    return run(build_dir() / "tts_engine", args, with_home());
  }
  Outcome list_voices() { return run(build_dir() / "tts_engine", {"list-voices"}, with_home()); }
  Env with_home() const {
    Env e = env;
    e["XDG_DATA_HOME"] = (home.path / "data").string();
    return e;
  }
};

json words_of(const fs::path& subs) { return json::parse(slurp(subs)); }

}  // namespace

TEST(OnlineVoice, SpeaksThroughTheServiceAndKeepsItsAudioUnchanged) {
  StandIn service;
  service.play("normal");
  Engine engine;
  engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", service.url()}};
  TempDir out;
  const Outcome r = engine.speak("Tom & Jerry <said> \"hi\" it's\tnice.", out.path / "a.mp3", out.path / "a.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The SSML carried the settings as given and the text escaped.
  EXPECT_EQ(service.log_starting("ssml "),
            (std::vector<std::string>{"en-US-AriaNeural|+10%|-5Hz|+0%|Tom &amp; Jerry &lt;said&gt; "
                                      "&quot;hi&quot; it&apos;s nice."}));
  const std::string audio = slurp(out.path / "a.mp3");
  EXPECT_EQ(audio.size(), (7 * 10 + 5) * 144u);
  EXPECT_EQ(service.log_starting("audio "), std::vector<std::string>{sha256_hex(audio)});

  // Word timings in ms, texts unescaped, the other metadata ignored.
  const json expected = json::parse(R"([
    {"offset":40,"duration":180,"text":"Tom"},{"offset":280,"duration":180,"text":"&"},
    {"offset":520,"duration":180,"text":"Jerry"},{"offset":760,"duration":180,"text":"<said>"},
    {"offset":1000,"duration":180,"text":"\"hi\""},{"offset":1240,"duration":180,"text":"it's"}])");
  // The stand-in cuts words at white space only: "nice." is the seventh.
  json words = words_of(out.path / "a.json");
  ASSERT_EQ(words.size(), 7u);
  words.erase(words.size() - 1);
  EXPECT_EQ(words, expected);
  // Nothing else is left beside the outputs, and no job marker appears.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path), fs::directory_iterator()), 2);
}

TEST(OnlineVoice, LongTextGoesOutInPiecesWithShiftedTimings) {
  StandIn service;
  service.play("normal");
  Engine engine;
  engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", service.url()}};
  // 100,000 characters; every "&" grows to five bytes once escaped.
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += (i % 7 == 0 ? "a&b " : "word ");
  text.resize(100000);
  TempDir out;
  const Outcome r = engine.speak(text, out.path / "long.mp3", out.path / "long.json");
  ASSERT_EQ(r.code, 0) << r.err;

  const auto pieces = service.log_starting("ssml ");
  ASSERT_GE(pieces.size(), 25u);
  std::size_t words_sent = 0;
  for (const auto& p : pieces) {
    const std::string piece = p.substr(p.rfind('|') + 1);
    EXPECT_LE(piece.size(), 4096u);
    EXPECT_NE(piece.back(), ' ');
    std::istringstream in(piece);
    for (std::string w; in >> w;) ++words_sent;
  }
  // Every word once, each in order, later pieces shifted by the audio
  // before them: 10 frames of 24 ms per word and 5 at each piece's end.
  const json words = words_of(out.path / "long.json");
  ASSERT_EQ(words.size(), words_sent);
  std::size_t index = 0;
  double shift = 0;
  for (const auto& p : pieces) {
    std::istringstream in(p.substr(p.rfind('|') + 1));
    int k = 0;
    for (std::string w; in >> w; ++k, ++index)
      ASSERT_EQ(words[index]["offset"].get<double>(), shift + k * 240 + 40) << index;
    shift += (k * 10 + 5) * 24;
  }
  EXPECT_EQ(slurp(out.path / "long.mp3").size(), shift / 24 * 144);
}

TEST(OnlineVoice, EachFailureEndsWithOneLineAndNoFiles) {
  StandIn service;
  struct Case {
    std::string scenario, voice, settings, message;
  };
  const std::vector<Case> cases = {
      {"refuse", "en-US-AriaNeural", "", "The online voice service refused the request (HTTP 403)."},
      {"busy", "en-US-AriaNeural", "",
       "The online voice service is receiving too many requests (HTTP 429); try again later."},
      {"failing", "en-US-AriaNeural", "", "The online voice service is failing (HTTP 503); try again later."},
      {"close-early", "en-US-AriaNeural", "",
       "The online voice service closed the connection before the audio was complete."},
      {"no-audio", "en-US-AriaNeural", "",
       "The online voice service sent no audio; it may not know the voice \"en-US-AriaNeural\"."},
      {"normal", "xx-XX-NobodyNeural", "",
       "The online voice service sent no audio; it may not know the voice \"xx-XX-NobodyNeural\"."},
      {"garbage", "en-US-AriaNeural", "", "The online voice service sent a message that is not understood."},
      // The engine stops reading at 1 MB and says so (over TLS too, below).
      {"huge", "en-US-AriaNeural", "", "The online voice service sent a message larger than 1 MB."},
      {"slow", "en-US-AriaNeural", R"({"requestTimeoutSeconds": 2})",
       "The online voice service did not finish within 2 seconds."},
      // A token the service does not accept is refused, and never shown.
      {"normal", "en-US-AriaNeural", R"({"token": "0123456789ABCDEF0123456789ABCDEF"})",
       "The online voice service refused the request (HTTP 403)."},
      {"normal", "en-US-AriaNeural", R"({"version": "1-130.0.0.0"})",
       "The online voice service refused the request (HTTP 403)."},
  };
  for (const auto& c : cases) {
    service.play(c.scenario);
    Engine engine;
    engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", service.url()}};
    if (!c.settings.empty()) engine.settings(c.settings);
    TempDir out;
    const Outcome r = engine.speak("Hello there.", out.path / "a.mp3", out.path / "a.json", c.voice);
    EXPECT_EQ(r.code, 1) << c.scenario;
    EXPECT_EQ(r.err, c.message + "\n") << c.scenario << " " << c.settings;
    EXPECT_EQ(r.err.find("0123456789ABCDEF0123"), std::string::npos);
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
    EXPECT_TRUE(fs::is_empty(out.path)) << c.scenario;
  }
}

TEST(OnlineVoice, ClockSkewIsCorrectedFromTheServiceDateOnce) {
  StandIn service;
  service.play("skew");
  Engine engine;
  engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", service.url()}};
  TempDir out;
  const Outcome r = engine.speak("Hello there.", out.path / "a.mp3");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(service.log_starting("refused "), std::vector<std::string>{"gec"});
  EXPECT_EQ(service.log_starting("ssml ").size(), 1u);
}

TEST(OnlineVoice, SettingsAndEndpointsThatCannotBeUsed) {
  StandIn service;
  service.play("normal");
  TempDir out;
  struct Case {
    std::string endpoint, settings, source, err;
    int code;
  };
  const std::string bad_endpoint =
      "The speech endpoint setting is not a wss:// address (ws:// only for this machine).\n";
  const std::vector<Case> cases = {
      {"not a url secret-ish-value", "", "online", bad_endpoint, 1},
      {"https://example.invalid/x", "", "online", bad_endpoint, 1},
      {"ws://example.invalid/x", "", "online",
       "A plain ws:// speech endpoint is accepted only for this machine (loopback).\n", 1},
      {service.url(), "", "sometimes", "NARRAFON_VOICE_SOURCE must be auto, online or offline.\n", 1},
      // A broken file: one warning, then the defaults (and the endpoint
      // from the environment).
      {service.url(), "{ broken", "online", "", 0},
      {"", R"({"endpoint": ")" + service.url() + R"(", "voiceSource": "online"})", "", "", 0},
  };
  for (const auto& c : cases) {
    Engine engine;
    if (!c.endpoint.empty()) engine.env["NARRAFON_SPEECH_ENDPOINT"] = c.endpoint;
    if (!c.source.empty()) engine.env["NARRAFON_VOICE_SOURCE"] = c.source;
    if (!c.settings.empty()) engine.settings(c.settings);
    const Outcome r = engine.speak("Hello.", out.path / "a.mp3");
    EXPECT_EQ(r.code, c.code) << c.endpoint << c.settings;
    if (c.settings == "{ broken") {
      EXPECT_EQ(r.err, "warning: " + (engine.data() / "engine.json").string() +
                           " is not a readable settings file; using the defaults.\n");
    } else {
      EXPECT_EQ(r.err, c.err) << c.endpoint;
    }
    EXPECT_EQ(r.out.find("online voice") == 0, c.code == 0) << r.out;
    fs::remove(out.path / "a.mp3");
  }
}

TEST(OnlineVoice, VoiceSourceDecidesOncePerJob) {
  StandIn service;
  service.play("normal");
  TempDir job;
  const fs::path marker = job.path / ".voice-source";

  // Automatic without a reachable service speaks offline, and the job's
  // marker records it.
  write_file(marker, "");
  Engine engine;
  engine.env = {{"NARRAFON_SPEECH_ENDPOINT", kNowhere}};
  Outcome r = engine.speak("Hello there.", job.path / "chunk_0000.mp3", job.path / "chunk_0000.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("offline voice", 0), 0u) << r.out;
  EXPECT_EQ(slurp(marker), "offline\n");
  // The service answering now does not change this job's source.
  engine.env["NARRAFON_SPEECH_ENDPOINT"] = service.url();
  r = engine.speak("Second chunk.", job.path / "chunk_0001.mp3");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("offline voice", 0), 0u);
  EXPECT_TRUE(service.log_starting("ssml ").empty());
  // Nor does a choice of online only: the job says so instead of mixing.
  engine.env["NARRAFON_VOICE_SOURCE"] = "online";
  r = engine.speak("Third chunk.", job.path / "chunk_0002.mp3");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "This job was started with the offline voices and cannot go on with the online ones; start it "
            "again to change.\n");

  // A new job where the service answers goes online, and a later chunk that
  // cannot reach it fails rather than speaking offline.
  TempDir job2;
  write_file(job2.path / ".voice-source", "");
  engine.env = {{"NARRAFON_SPEECH_ENDPOINT", service.url()}};
  r = engine.speak("Hello there.", job2.path / "chunk_0000.mp3");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(job2.path / ".voice-source"), "online\n");
  engine.env["NARRAFON_SPEECH_ENDPOINT"] = kNowhere;
  r = engine.speak("Second chunk.", job2.path / "chunk_0001.mp3");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("The online voice service cannot be reached (", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(job2.path / "chunk_0001.mp3"));

  // Offline only never touches the network, even with the service there.
  service.play("normal");
  TempDir plain;
  engine.env = {{"NARRAFON_VOICE_SOURCE", "offline"}, {"NARRAFON_SPEECH_ENDPOINT", service.url()}};
  r = engine.speak("Hello.", plain.path / "a.mp3");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(service.log().empty());
}

TEST(OnlineVoice, ListVoicesFollowsTheVoiceSource) {
  StandIn service;
  service.play("normal");
  const std::string builtin = slurp(narrafon::test::source_dir() / "data" / "voices.json");
  const json mapped = json::parse(R"json([
    {"name":"Microsoft Server Speech Text to Speech Voice (en-US, StandInNeural)","shortName":"en-US-StandInNeural","gender":"Female","locale":"en-US"},
    {"name":"Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)","shortName":"en-US-AriaNeural","gender":"Female","locale":"en-US"},
    {"name":"Microsoft Server Speech Text to Speech Voice (de-DE, ConradNeural)","shortName":"de-DE-ConradNeural","gender":"Male","locale":"de-DE"}])json");
  struct Case {
    std::string source, endpoint;
    int code;
    std::string expect;  // "service", "builtin" or the error line
  };
  const std::vector<Case> cases = {
      {"online", service.url(), 0, "service"},
      {"", service.url(), 0, "service"},
      {"", kNowhere, 0, "builtin"},
      {"offline", service.url(), 0, "builtin"},
      {"online", kNowhere, 1, "The online voice service cannot be reached ("},
  };
  for (const auto& c : cases) {
    Engine engine;
    engine.env = {{"NARRAFON_SPEECH_ENDPOINT", c.endpoint}};
    if (!c.source.empty()) engine.env["NARRAFON_VOICE_SOURCE"] = c.source;
    const Outcome r = engine.list_voices();
    EXPECT_EQ(r.code, c.code) << c.source << c.endpoint << r.err;
    if (c.expect == "service") {
      EXPECT_EQ(json::parse(r.out), mapped);
      EXPECT_EQ(json::parse(r.out).front().begin().key(), "name");  // member order kept
    } else if (c.expect == "builtin") {
      EXPECT_EQ(json::parse(r.out), json::parse(builtin));
    } else {
      EXPECT_EQ(r.err.rfind(c.expect, 0), 0u) << r.err;
    }
  }
  // The list was asked for exactly where the source allowed it.
  EXPECT_EQ(service.log_starting("voices").size(), 2u);
}

// A throwaway certificate authority and two server certificates signed by
// it: one for this machine's names, one for another host.
struct TestCa {
  TestCa() {
    const std::string d = dir.path.string();
    const std::string script =
        "set -e; cd '" + d + "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Narrafon Test CA' "
        "-keyout ca.key -out ca.pem 2>/dev/null; "
        "for name in good wrong; do "
        "  if [ $name = good ]; then san='DNS:localhost,IP:127.0.0.1'; else san='DNS:elsewhere.test'; fi; "
        "  openssl req -newkey rsa:2048 -nodes -subj \"/CN=$name\" -keyout $name.key -out $name.csr 2>/dev/null; "
        "  printf 'subjectAltName=%s\\n' \"$san\" > $name.ext; "
        "  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "    -extfile $name.ext -out $name.pem 2>/dev/null; "
        "done";
    ok = std::system(script.c_str()) == 0;
  }
  std::string tls(const std::string& name) const {
    return "--tls=" + (dir.path / (name + ".pem")).string() + "," + (dir.path / (name + ".key")).string();
  }
  TempDir dir;
  bool ok = false;
};

TEST(OnlineVoice, SecureConnectionsCheckTheCertificateAndName) {
  TestCa ca;
  ASSERT_TRUE(ca.ok) << "openssl could not make the test certificates";
  StandIn good({ca.tls("good")});
  StandIn wrong({ca.tls("wrong")});
  good.play("normal");
  wrong.play("normal");
  TempDir out;
  const std::string trust = (ca.dir.path / "ca.pem").string();

  struct Case {
    std::string endpoint, ca_file, err;
  };
  const std::vector<Case> cases = {
      {good.url("wss", "localhost"), trust, ""},
      {good.url("wss", "127.0.0.1"), trust, ""},
      {wrong.url("wss", "localhost"), trust,
       "The online voice service cannot be reached securely: its certificate is for another host.\n"},
      {good.url("wss", "localhost"), (ca.dir.path / "wrong.pem").string(),
       "The online voice service cannot be reached securely: its certificate is not trusted "
       "(unable to get local issuer certificate).\n"},
  };
  for (const auto& c : cases) {
    Engine engine;
    engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", c.endpoint},
                  {"SSL_CERT_FILE", c.ca_file}, {"SSL_CERT_DIR", ca.dir.path.string() + "/none"}};
    const Outcome r = engine.speak("Hello there.", out.path / "a.mp3");
    EXPECT_EQ(r.err, c.err) << c.endpoint;
    EXPECT_EQ(r.code, c.err.empty() ? 0 : 1) << c.endpoint;
    EXPECT_EQ(fs::exists(out.path / "a.mp3"), c.err.empty());
    fs::remove(out.path / "a.mp3");
  }
  // The host name went out for the server to choose its certificate by
  // (never an address).
  EXPECT_EQ(good.log_starting("sni "), (std::vector<std::string>{"localhost", "-"}));

  // The voice list comes over HTTPS from the same host.
  Engine engine;
  engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", good.url("wss", "localhost")},
                {"SSL_CERT_FILE", trust}};
  const Outcome r = engine.list_voices();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).size(), 3u);
}

namespace {

// Sets (or, with nullptr, removes) a variable of this process for one scope.
struct EnvVar {
  EnvVar(const char* name_, const char* value) : name(name_) {
    if (const char* old = std::getenv(name)) saved = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (saved) setenv(name, saved->c_str(), 1);
    else unsetenv(name);
  }
  const char* name;
  std::optional<std::string> saved;
};

json job(std::vector<std::string> chunks, json job_dir = nullptr) {
  json args = {{"chunks", chunks}, {"voice", "en-US-AriaNeural"}, {"rate", "+0%"},
               {"pitch", "+0Hz"}, {"volume", "+0%"}};
  if (!job_dir.is_null()) args["jobDir"] = job_dir;
  return args;
}

}  // namespace

TEST(OnlineVoice, AVoiceOverThroughTheCoreKeepsToOneSource) {
  StandIn service;
  service.play("normal");
  narrafon::test::IsolatedRoots roots;
  EnvVar source("NARRAFON_VOICE_SOURCE", nullptr);
  std::optional<EnvVar> endpoint;
  endpoint.emplace("NARRAFON_SPEECH_ENDPOINT", service.url().c_str());
  narrafon::test::TestApp t;
  t.app.engine = build_dir() / "tts_engine";

  // The Settings choice goes through the core into engine.json, keeping
  // what else the file holds.
  write_file(roots.data / "engine.json", R"({"userAgent": "Mozilla/5.0 Custom"})");
  EXPECT_EQ(t.call("get_engine_settings").value, json({{"voiceSource", "auto"}, {"loudness", "podcast"}, {"paragraphPauseMs", 0}, {"writeTags", true}, {"chapterMarks", false}}));
  narrafon::Reply set = t.call("set_engine_settings", {{"voiceSource", "online"}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, json({{"voiceSource", "online"}, {"loudness", "podcast"}, {"paragraphPauseMs", 0}, {"writeTags", true}, {"chapterMarks", false}}));
  EXPECT_EQ(json::parse(slurp(roots.data / "engine.json")),
            json({{"userAgent", "Mozilla/5.0 Custom"}, {"voiceSource", "online"}}));
  // The custom User-Agent lacks the version the service expects: refused.
  narrafon::Reply refused = t.call("generate_audio", job({"Hello there."}));
  ASSERT_TRUE(refused.ok) << refused.error;
  EXPECT_EQ(refused.value["error"], "Chunk 1 failed: The online voice service refused the request (HTTP 403).");
  // Before the job, the core's reachability check asked for "/" and was
  // refused for its path; then the three attempts of the one chunk.
  EXPECT_EQ(service.log_starting("refused "), (std::vector<std::string>{"path", "user-agent", "user-agent", "user-agent"}));
  write_file(roots.data / "engine.json", R"({"voiceSource": "auto"})");

  service.play("normal");
  narrafon::Reply r = t.call("generate_audio", job({"First chunk here.", "Second & last."}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["failed"], false) << r.value.dump();
  EXPECT_EQ(r.value["voiceSource"], "online");
  const fs::path dir = r.value["jobDir"].get<std::string>();
  EXPECT_EQ(slurp(dir / ".voice-source"), "online\n");
  EXPECT_EQ(service.log_starting("ssml ").size(), 2u);
  EXPECT_EQ(words_of(dir / "chunk_0001.json")[1]["text"], "&");

  // The service goes away: resuming the job with one more chunk fails after
  // the job's retries instead of finishing it with the offline voice.
  endpoint.emplace("NARRAFON_SPEECH_ENDPOINT", kNowhere.c_str());
  narrafon::Reply resumed =
      t.call("generate_audio", job({"First chunk here.", "Second & last.", "Third."}, dir.string()));
  ASSERT_TRUE(resumed.ok) << resumed.error;
  EXPECT_EQ(resumed.value["completed"], 2);
  EXPECT_EQ(resumed.value["error"].get<std::string>().rfind(
                "Chunk 3 failed: The online voice service cannot be reached (", 0),
            0u)
      << resumed.value["error"];
  EXPECT_EQ(resumed.value["voiceSource"], "online");
  EXPECT_FALSE(fs::exists(dir / "chunk_0002.mp3"));

  // A fresh job with the service unreachable is spoken offline throughout.
  narrafon::Reply offline = t.call("generate_audio", job({"One.", "Two."}));
  ASSERT_TRUE(offline.ok) << offline.error;
  EXPECT_EQ(offline.value["failed"], false);
  EXPECT_EQ(offline.value["voiceSource"], "offline");

  // Values the page never sends, and a file the core cannot read, are
  // refused without touching the file.
  narrafon::Reply bad = t.call("set_engine_settings", {{"voiceSource", "sometimes"}});
  EXPECT_EQ(bad.error, "Unknown voice source \"sometimes\": expected auto, online or offline.");
  write_file(roots.data / "engine.json", "{ broken");
  bad = t.call("set_engine_settings", {{"voiceSource", "offline"}});
  EXPECT_EQ(bad.error, "The engine settings file " + (roots.data / "engine.json").string() +
                           " is not readable JSON; correct or remove it first.");
  EXPECT_EQ(slurp(roots.data / "engine.json"), "{ broken");
  EXPECT_EQ(t.call("get_engine_settings").value, json({{"voiceSource", "auto"}, {"loudness", "podcast"}, {"paragraphPauseMs", 0}, {"writeTags", true}, {"chapterMarks", false}}));
}

TEST(OnlineVoice, AServiceThatPushesBackIsSeenAsSuchAndNotStormed) {
  const struct {
    const char* scene;
    const char* error;
  } cases[] = {
      {"busy", "Chunk 1 failed: The online voice service is receiving too many requests (HTTP 429); try again later."},
      {"failing", "Chunk 1 failed: The online voice service is failing (HTTP 503); try again later."},
  };
  for (const auto& c : cases) {
    StandIn service;
    service.play(c.scene);
    narrafon::test::IsolatedRoots roots;
    EnvVar source("NARRAFON_VOICE_SOURCE", "online");
    EnvVar endpoint("NARRAFON_SPEECH_ENDPOINT", service.url().c_str());
    narrafon::test::TestApp t;
    t.app.engine = build_dir() / "tts_engine";
    json args = job({"One.", "Two.", "Three.", "Four."});
    args["jobs"] = 3;
    narrafon::Reply r = t.call("generate_audio", args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["error"], c.error);
    // The core reads the engine's answer as the service pushing back...
    EXPECT_TRUE(narrafon::engine_throttled(r.value["error"].get<std::string>()));
    // ...and the first chunk's three attempts are all the service saw,
    // besides the core's reachability check before the job ("/").
    EXPECT_EQ(service.log_starting("refused "), (std::vector<std::string>{"path", "scenario", "scenario", "scenario"}))
        << c.scene;
  }
}

// A hostile service: whatever it sends, the engine stays within a small
// memory bound, writes nothing it has not checked, and says what was wrong.
TEST(OnlineVoice, AHostileServiceIsRefusedWithinBounds) {
  StandIn service;
  struct Case {
    std::string scenario, message;  // message empty: spoken, exit 0
  };
  const std::vector<Case> cases = {
      // Valid audio that never ends (it reached 1.8 GB and more before).
      {"endless-audio", "The online voice service sent more than 30 minutes of audio for one request."},
      // 128 MB of word timings for half a second of audio.
      {"many-words", "The online voice service sent more word timings than its text holds."},
      {"random-audio", "The online voice service sent audio that is not MP3 of the format asked for."},
      {"stereo-audio", "The online voice service sent audio that is not MP3 of the format asked for."},
      {"words=-5000,1800000", "The online voice service sent word timings that are not readable."},
      {"words=-9223372036854775808,1", "The online voice service sent word timings that are not readable."},
      {"words=400000,-1", "The online voice service sent word timings that are not readable."},
      {"words=\"40\",1800000", "The online voice service sent word timings that are not readable."},
      {"words=1e50,1800000", "The online voice service sent word timings that do not fit its audio."},
      {"words=1e400,1800000", "The online voice service sent word timings that are not readable."},
      // A word running past the end is cut there.
      {"words=400000,1e50", ""},
  };
  for (const auto& c : cases) {
    service.play(c.scenario);
    Engine engine;
    engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", service.url()}};
    TempDir out;
    const Outcome r = engine.speak("Hello there.", out.path / "a.mp3", out.path / "a.json");
    EXPECT_LT(r.peak_kb, 200 * 1024) << c.scenario;
    if (c.message.empty()) {
      ASSERT_EQ(r.code, 0) << c.scenario << r.err;
      const std::size_t audio_ms = slurp(out.path / "a.mp3").size() / 144 * 24;
      for (const auto& w : words_of(out.path / "a.json")) {
        EXPECT_GE(w["offset"].get<long long>(), 0) << c.scenario;
        EXPECT_GE(w["duration"].get<long long>(), 0) << c.scenario;
        EXPECT_LE(w["offset"].get<std::size_t>() + w["duration"].get<std::size_t>(), audio_ms) << c.scenario;
      }
      continue;
    }
    EXPECT_EQ(r.code, 1) << c.scenario;
    EXPECT_EQ(r.err, c.message + "\n") << c.scenario;
    EXPECT_TRUE(fs::is_empty(out.path)) << c.scenario;
  }

  // 15 MB of "[" as the voice list (1.15 GB before).
  service.play("deep-voices");
  Engine engine;
  engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", service.url()}};
  const Outcome r = engine.list_voices();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "The online voice service sent a voice list that is not readable.\n");
  EXPECT_LT(r.peak_kb, 200 * 1024);
}

// Settings go into the handshake only as values: a control character is
// refused before anything is sent, and query values are percent-encoded.
TEST(OnlineVoice, SettingsCannotAddHeadersOrQueryParameters) {
  StandIn service;
  struct Case {
    std::string settings, endpoint_path, err;
  };
  const std::vector<Case> cases = {
      {R"({"userAgent": "Mozilla/5.0\r\nX-Evil: 1"})", kBase,
       "The engine setting userAgent holds a control character; correct it in engine.json.\n"},
      {R"({"origin": "chrome-extension://x\nX-Evil: 1"})", kBase,
       "The engine setting origin holds a control character; correct it in engine.json.\n"},
      {R"({"token": "T\r\nX-Evil: 1"})", kBase,
       "The engine setting token holds a control character; correct it in engine.json.\n"},
      {R"({"version": "1\u0000"})", kBase,
       "The engine setting version holds a control character; correct it in engine.json.\n"},
      {"", kBase + "%0D%0A", ""},  // stays percent-encoded: the service's 404 path
      {"", kBase + "\r\nX-Evil: 1", "The speech endpoint setting is not a wss:// address (ws:// only for this machine).\n"},
  };
  for (const auto& c : cases) {
    service.play("normal");
    Engine engine;
    engine.env = {{"NARRAFON_VOICE_SOURCE", "online"},
                  {"NARRAFON_SPEECH_ENDPOINT", "ws://127.0.0.1:" + std::to_string(service.port) + c.endpoint_path}};
    if (!c.settings.empty()) engine.settings(c.settings);
    TempDir out;
    const Outcome r = engine.speak("Hello.", out.path / "a.mp3");
    if (c.err.empty()) {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(service.log_starting("refused "), std::vector<std::string>{"path"});
    } else {
      EXPECT_EQ(r.err, c.err) << c.settings;
      EXPECT_TRUE(service.log().empty()) << c.settings;
    }
    for (const auto& h : service.log_starting("headers ")) EXPECT_EQ(h.find("X-Evil"), std::string::npos);
  }

  // A token that looks like more parameters is one parameter's value.
  service.play("normal");
  Engine engine;
  engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", service.url()}};
  engine.settings(R"({"token": "T&ConnectionId=evil"})");
  TempDir out;
  Outcome r = engine.speak("Hello.", out.path / "a.mp3");
  EXPECT_EQ(r.err, "The online voice service refused the request (HTTP 403).\n");
  const auto targets = service.log_starting("target ");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("?TrustedClientToken=T%26ConnectionId%3Devil&Sec-MS-GEC="), std::string::npos)
      << targets[0];
  EXPECT_EQ(targets[0].find("ConnectionId=evil"), std::string::npos);
  // The voice list's query too.
  service.play("normal");
  r = engine.list_voices();
  EXPECT_EQ(service.log_starting("target "),
            std::vector<std::string>{kBase + "/voices/list?trustedclienttoken=T%26ConnectionId%3Devil"});
}

// engine.json is read only as a small regular file of bounded depth;
// anything else gives one warning and the defaults, and never a hang.
TEST(OnlineVoice, SettingsFileThatIsNotASmallRegularFile) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"large", [](const fs::path& p) { write_file(p, "{\"token\": \"" + std::string(70 << 10, 'a') + "\"}"); }},
      {"deep", [](const fs::path& p) { write_file(p, std::string(30000, '[') + std::string(30000, ']')); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const auto& c : cases) {
    Engine engine;
    fs::create_directories(engine.data());
    c.make(engine.data() / "engine.json");
    engine.env = {{"NARRAFON_VOICE_SOURCE", "offline"}};
    TempDir out;
    const Outcome r = engine.speak("Hello.", out.path / "a.mp3");
    EXPECT_EQ(r.code, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "warning: " + (engine.data() / "engine.json").string() +
                         " is not a readable settings file; using the defaults.\n")
        << c.name;
    EXPECT_LT(r.peak_kb, 200 * 1024) << c.name;
  }
}

// One message over the limit reads the same over TLS as over plain
// WebSocket; one text's requests together stop at their own limit.
TEST(OnlineVoice, OversizedMessagesAndTheLimitForOneText) {
  TestCa ca;
  ASSERT_TRUE(ca.ok) << "openssl could not make the test certificates";
  StandIn secure({ca.tls("good")});
  StandIn plain;
  for (StandIn* service : {&secure, &plain}) {
    service->play("huge");
    Engine engine;
    engine.env = {{"NARRAFON_VOICE_SOURCE", "online"},
                  {"NARRAFON_SPEECH_ENDPOINT", service == &secure ? service->url("wss", "localhost") : service->url()},
                  {"SSL_CERT_FILE", (ca.dir.path / "ca.pem").string()}};
    TempDir out;
    const Outcome r = engine.speak("Hello there.", out.path / "a.mp3");
    EXPECT_EQ(r.err, "The online voice service sent a message larger than 1 MB.\n");
  }

  // The service never answers; the text's limit is shorter than one
  // request's, so it decides.
  plain.play("slow");
  Engine engine;
  engine.env = {{"NARRAFON_VOICE_SOURCE", "online"}, {"NARRAFON_SPEECH_ENDPOINT", plain.url()}};
  engine.settings(R"({"requestTimeoutSeconds": 60, "pieceTimeoutSeconds": 2})");
  TempDir out;
  const Outcome r = engine.speak("Hello there.", out.path / "a.mp3");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "The online voice service did not finish this text within 2 seconds.\n");
  EXPECT_TRUE(fs::is_empty(out.path));
}

// The voice table shows the service's names without their control
// characters; the JSON form escapes them.
TEST(OnlineVoice, VoicesTableShowsNoControlCharacters) {
  StandIn service;
  service.play("voices-control");
  Engine engine;
  Env env = engine.with_home();
  env["NARRAFON_VOICE_SOURCE"] = "online";
  env["NARRAFON_SPEECH_ENDPOINT"] = service.url();
  env["HOME"] = engine.home.path.string();
  env["XDG_CACHE_HOME"] = (engine.home.path / "cache").string();
  env["XDG_CONFIG_HOME"] = (engine.home.path / "config").string();
  const Outcome r = run(build_dir() / "narrafon-cli", {"voices"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  for (char c : r.out) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
    EXPECT_NE(c, 0x7F);
  }
  EXPECT_EQ(r.out.find("\xC2\x85"), std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;  // the heading and one voice
  EXPECT_NE(r.out.find("en-US-Evil\xEF\xBF\xBD[2J"), std::string::npos) << r.out;
}

// Before a job starts, the core asks whether its voices can speak its text
// with the source the engine will use: the setting, and for "auto" and
// "online" whether the service answers. A refusal makes no job folder and
// runs no engine; a job that may start runs as before.
TEST(OnlineVoice, AJobTheSourceCannotSpeakIsRefusedBeforeItStarts) {
  StandIn service;
  service.play("normal");
  const std::string here = service.url();
  const std::string unreachable =
      "The online voices can't be reached, and Settings → Voices is set to Online only. Connect to the "
      "internet and try again, or choose Automatic there to use the offline voices.";
  const std::string set_offline = ", and Settings → Voices is set to Offline only. Choose another voice, or choose Automatic there.";
  const std::string are_offline = ", and you're offline. Choose another voice, or connect to the internet and try again.";
  const struct Case {
    const char* source;  // the engine.json setting
    std::string endpoint, voice, text, problem;
  } cases[] = {
      {"offline", here, "km-KH-PisethNeural", "សួស្តី",
       "Piseth (Khmer) speaks only online: there is no offline voice for Khmer" + set_offline},
      {"auto", kNowhere, "fil-PH-AngeloNeural", "Magandang araw.",
       "Angelo (Filipino) speaks only online: there is no offline voice for Filipino" + are_offline},
      {"auto", here, "fil-PH-AngeloNeural", "Magandang araw.", ""},
      {"auto", kNowhere, "ja-JP-NanamiNeural", "こんにちは。日本語です。",
       "Nanami (Japanese) speaks only online for this text: the offline voice cannot read kanji" + are_offline},
      {"auto", kNowhere, "ja-JP-NanamiNeural", "こんにちは。カタカナです。", ""},
      {"offline", here, "zh-CN-XiaoxiaoNeural", "你好。",
       "Xiaoxiao (Chinese) speaks only online for this text: the offline voice cannot read Chinese characters" +
           set_offline},
      {"offline", here, "zh-HK-HiuGaaiNeural", "你好。", ""},
      {"offline", here, "ko-KR-SunHiNeural", "안녕하세요. 韓國",
       "Sun Hi (Korean) speaks only online for this text: the offline voice cannot read hanja" + set_offline},
      {"offline", here, "ko-KR-SunHiNeural", "안녕하세요.", ""},
      {"auto", kNowhere, "my-MM-NilarNeural", "မင်္ဂလာပါ။",
       "Nilar (Burmese) speaks only online for this text: the offline voice cannot read Myanmar script" + are_offline},
      {"offline", here, "en-US-AriaNeural", "Tokyo is 東京.", ""},
      {"online", kNowhere, "en-US-AriaNeural", "Hello.", unreachable},
      {"online", here, "km-KH-PisethNeural", "សួស្តី", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.voice + " " + c.text);
    narrafon::test::IsolatedRoots roots;
    EnvVar source("NARRAFON_VOICE_SOURCE", nullptr);
    EnvVar endpoint("NARRAFON_SPEECH_ENDPOINT", c.endpoint.c_str());
    write_file(roots.data / "engine.json", std::string(R"({"voiceSource": ")") + c.source + "\"}");
    narrafon::test::TestApp t;  // the fake engine: only the refusal is real
    const narrafon::Reply asked =
        t.call("voice_reach", {{"parts", {{{"voice", "en-US-AriaNeural"}, {"text", "Hi."}},
                                          {{"voice", c.voice}, {"text", c.text}}}}});
    ASSERT_TRUE(asked.ok) << asked.error;
    EXPECT_EQ(asked.value["problem"], c.problem.empty() ? json(nullptr) : json(c.problem));
    EXPECT_EQ(asked.value["source"], c.source);
    // The refusal names the part it is about: the second, unless it is
    // about the service as a whole.
    EXPECT_EQ(asked.value["part"], c.problem.empty() || std::string(c.source) == "online" ? json(nullptr) : json(1));

    const json voiceover = {{"script", c.text}, {"voice", c.voice}};
    const json book = {{"chapters", {{{"title", "One"}, {"text", "Hi."}}, {{"title", "Two"}, {"text", c.text}}}},
                       {"voice", c.voice}};
    json chunks = job({c.text});
    chunks["voice"] = c.voice;
    const json podcast = {{"request",
                           {{"characters", {{{"voiceId", "en-US-AriaNeural"}}, {{"voiceId", c.voice}}}},
                            {"dialogues", {{{"characterIndex", 0}, {"text", "Hi."}},
                                           {{"characterIndex", 1}, {"text", c.text}}}}}}};
    for (const auto& [command, args] : {std::pair<const char*, json>{"run_voiceover", voiceover},
                                        {"run_voiceover", book},
                                        {"generate_audio", chunks},
                                        {"run_podcast", podcast}}) {
      const narrafon::Reply r = t.call(command, args);
      if (c.problem.empty()) {
        ASSERT_TRUE(r.ok) << command << ": " << r.error;
        EXPECT_EQ(r.value["failed"], false) << command << ": " << r.value.dump();
      } else {
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(r.error, c.problem) << command;
      }
    }
    // A preview is refused the same way, and none is kept.
    const narrafon::Reply preview = t.call("preview_voice", {{"shortName", c.voice}, {"text", c.text}});
    EXPECT_EQ(preview.ok, c.problem.empty()) << preview.error;
    if (!c.problem.empty()) {
      EXPECT_EQ(preview.error, c.problem);
      EXPECT_FALSE(fs::exists(roots.data / "previews") && !fs::is_empty(roots.data / "previews"));
    }
    if (!c.problem.empty()) EXPECT_FALSE(fs::exists(roots.cache / "jobs") && !fs::is_empty(roots.cache / "jobs"));
  }
  // The environment overrides the setting, and the advice points there.
  narrafon::test::IsolatedRoots roots;
  EnvVar endpoint("NARRAFON_SPEECH_ENDPOINT", kNowhere.c_str());
  narrafon::test::TestApp t;
  for (const auto& [source, voice, problem] :
       {std::tuple<const char*, const char*, std::string>{
            "offline", "km-KH-PisethNeural",
            "Piseth (Khmer) speaks only online: there is no offline voice for Khmer, and NARRAFON_VOICE_SOURCE is "
            "set to offline. Choose another voice, or set it to auto."},
        {"online", "en-US-AriaNeural",
         "The online voices can't be reached, and NARRAFON_VOICE_SOURCE is set to online. Connect to the internet "
         "and try again, or set it to auto to use the offline voices."}}) {
    EnvVar env_source("NARRAFON_VOICE_SOURCE", source);
    const narrafon::Reply r = t.call("run_voiceover", {{"script", "Hello."}, {"voice", voice}});
    EXPECT_EQ(r.error, problem) << source;
  }
}

// The engine's raw network failure, should the service go away during a
// job with "Online only", reads as the same plain line.
TEST(OnlineVoice, AServiceLostMidJobIsToldInPlainWords) {
  StandIn service;
  service.play("normal");
  narrafon::test::IsolatedRoots roots;
  EnvVar source("NARRAFON_VOICE_SOURCE", "online");
  EnvVar endpoint("NARRAFON_SPEECH_ENDPOINT", service.url().c_str());
  narrafon::test::Scenario scenario(
      json{{"failWhenTextContains", "Two"},
           {"failStderr", "The online voice service cannot be reached (The host name is unknown (Host not found "
                          "(authoritative)))."}});
  narrafon::test::TestApp t;
  const narrafon::Reply r = t.call("generate_audio", job({"One.", "Two."}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["error"],
            "Chunk 2 failed: The online voices can't be reached, and NARRAFON_VOICE_SOURCE is set to online. "
            "Connect to the internet and try again, or set it to auto to use the offline voices.");
}
