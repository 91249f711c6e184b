# (faults)
