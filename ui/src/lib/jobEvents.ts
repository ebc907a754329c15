// Progress events reach every window and every page, whichever job sent them:
// a run that outlived its page, a second window, a podcast and a voice-over
// at once. Each event names its job's folder, and a run follows only its own.

export interface JobProgress {
  completed: number;
  total: number;
  /** The job's folder; absent only from an older core. */
  jobDir?: string;
}

export interface FollowedJob {
  /** The folder of the job being followed, once known. */
  jobDir: string | null;
  /** How many pieces the job has (chunks or spoken lines). */
  total: number;
}

/**
 * Whether a progress event belongs to the followed job. A resumed job's
 * folder is known before it starts; a fresh job's folder is made by the core,
 * so its first report (piece 1 of the job's own total) names it: "adopt".
 */
export function eventOwner(job: FollowedJob, p: JobProgress): 'own' | 'adopt' | 'foreign' {
  if (typeof p.jobDir !== 'string') return 'own';
  if (job.jobDir !== null) return p.jobDir === job.jobDir ? 'own' : 'foreign';
  return p.completed === 1 && p.total === job.total ? 'adopt' : 'foreign';
}
