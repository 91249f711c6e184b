"""What the checkers ask of a process they did not start themselves."""


def alive(pid):
    """Whether `pid` names a process that has not ended: a zombie counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False
