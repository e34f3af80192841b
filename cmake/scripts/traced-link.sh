# kelvo's RULE_LAUNCH_LINK: runs the link command that follows the first
# argument with its standard output, where the linker's --trace goes, into
# the file that argument names. Everything else about the link is as it was.
trace=$1
shift
exec "$@" >"$trace"
