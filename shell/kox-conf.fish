# kox for fish: read by fish at start-up from its vendor_conf.d directory.
# fish loads the function (vendor_functions.d/kox.fish) only at the first
# call of kox; an interactive shell loads it now, so that the prompt hook it
# holds keeps the index current from the first prompt on.
status is-interactive; and functions -q kox
