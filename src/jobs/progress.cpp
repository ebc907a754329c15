/*
 * Builds the JSON payloads of a job's progress and state events and hands them to the app's event
 * emitter. Both public functions go through one helper that swallows whatever the emitter throws,
 * so a job may report at any step without guarding the call.
 */
#include "jobs/progress.hpp"

namespace narrafon {
namespace {

void send(App& app, const char* event, const json& payload) {
  try {
    app.events.emit(event, payload);
  } catch (...) {
    // Nobody listening must never stop a job.
  }
}

}  // namespace

void emit_progress(App& app, const char* event, std::size_t completed, std::size_t total,
                   const std::string& job_dir) {
  json payload = json::object();
  payload["completed"] = completed;
  payload["total"] = total;
  payload["jobDir"] = job_dir;
  send(app, event, payload);
}

void emit_job_state(App& app, const char* kind, const std::string& job_dir, const char* state,
                    std::size_t completed, std::size_t total) {
  json payload = json::object();
  payload["kind"] = kind;
  payload["jobDir"] = job_dir;
  payload["state"] = state;
  payload["completed"] = completed;
  payload["total"] = total;
  send(app, "job-state", payload);
}

}  // namespace narrafon
