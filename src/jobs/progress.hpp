#pragma once
// The events a job sends while it runs. The progress events name the job's
// folder, so a front end follows only the job it started; "job-state" says
// what a job is doing (generating, joining, saving) and how it ended (done,
// cancelled, failed).
#include <string>

#include "base/app.hpp"

namespace narrafon {

void emit_progress(App& app, const char* event, std::size_t completed, std::size_t total,
                   const std::string& job_dir);

void emit_job_state(App& app, const char* kind, const std::string& job_dir, const char* state,
                    std::size_t completed, std::size_t total);

}  // namespace narrafon
