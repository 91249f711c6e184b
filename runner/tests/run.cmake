# Tests of the runner's run area.
