# Tests of the runner's formats area.
