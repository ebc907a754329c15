// Whether the frame has found the speech service unreachable, for pages that
// check a job's voices before starting it. The frame keeps it current.
export const network = $state({ offline: false });
