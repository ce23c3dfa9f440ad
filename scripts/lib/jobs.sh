# Sourced by the scripts (from the repository root): how many build and test
# jobs run at once. QDM_JOBS sets it, for a machine shared with other work;
# otherwise one per processor.
jobs=${QDM_JOBS:-$(nproc)}
if ! [[ ${jobs} =~ ^[1-9][0-9]*$ ]]; then
  echo "QDM_JOBS must be a whole number of jobs (1 or more), not '${jobs}'" >&2
  exit 1
fi
