# Tests of the runner's command_line area.
