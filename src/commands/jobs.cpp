// The jobs of this and other processes: cancel_job and list_jobs, and the
// recent list that finished jobs join.
#include "commands/commands.hpp"
#include "jobs/job_folder.hpp"

namespace narrafon {

json cancel_job(App& app, const json& args) {
  const std::string& dir = arg_string(args, "cancel_job", "jobDir");
  return app.generation.cancel(dir);
}

json list_jobs(App&, const json&) {
  json out = json::array();
  for (auto& job : list_job_folders()) {
    json entry = json::object();
    entry["jobDir"] = job.job_dir;
    entry["kind"] = job.kind;
    entry["running"] = job.running;
    entry["completed"] = job.completed;
    entry["total"] = job.total;
    if (job.kind == "voiceover") {
      entry["voice"] = job.record.value("voice", json());
      entry["rate"] = job.record.value("rate", json());
      entry["pitch"] = job.record.value("pitch", json());
      entry["volume"] = job.record.value("volume", json());
    } else {
      entry["name"] = job.record.value("name", json());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

void list_among_recent(App& app, const char* kind, const json& name, const json& voices,
                       const json& output_path, const json& saved_path) {
  json entry = json::object();
  entry["kind"] = kind;
  entry["name"] = name;
  entry["voices"] = voices;
  entry["outputPath"] = output_path;
  entry["savedPath"] = saved_path;
  try {
    add_recent(app, entry);
  } catch (const std::exception&) {
    // The list is a convenience; the job's files are what count.
  }
}

}  // namespace narrafon
