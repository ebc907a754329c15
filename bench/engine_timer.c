/* Stands in for tts_engine during the Studio measurement: runs the real
   engine (ENGINE_TIMER_REAL) with the same arguments and appends one line
   "start_ns end_ns exit cpu_ns" to ENGINE_TIMER_LOG, so the time spent
   inside the engine can be told apart from everything around it. Built
   statically and starting the engine with posix_spawn, so that neither its
   own start nor a copying fork adds to one side or the other. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

extern char **environ;

int main(int argc, char **argv) {
  (void)argc;
  long long start = now_ns();
  const char *real = getenv("ENGINE_TIMER_REAL");
  const char *log = getenv("ENGINE_TIMER_LOG");
  if (!real || !log) return 127;
  argv[0] = (char *)real;
  pid_t pid;
  if (posix_spawn(&pid, real, NULL, NULL, argv, environ) != 0) return 127;
  int status = 0;
  struct rusage usage = {0};
  wait4(pid, &status, 0, &usage);
  long long end = now_ns();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  FILE *f = fopen(log, "a");
  if (f) {
    long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    fprintf(f, "%lld %lld %d %lld\n", start, end, code, cpu);
    fclose(f);
  }
  return code;
}
