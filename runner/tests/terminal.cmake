# Tests of the runner's terminal area.
