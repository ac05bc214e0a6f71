# shellcheck shell=bash
# A real SMTP server on 127.0.0.1 (aiosmtpd, from Debian's python3-aiosmtpd,
# run by Debian's own python3 whatever python3 comes first on the PATH) that
# keeps every mail it is handed in a Maildir, so that a test counts the pages
# a person would get. Sourced after lib.sh (it starts the server with
# start_on_free_port, so stop_all ends it).
#   start_mail_sink DIR    starts it; sets mail_port; the mails land in DIR
#   mail_count DIR         how many mails have arrived
#   mail_lines DIR         one line a mail, in arrival order: "To | Subject"
#                          (the subject decoded, so that "°C" reads as it is)

start_mail_sink() {
  mkdir -p "$1/tmp" "$1/new" "$1/cur"
  start_on_free_port 20 "the mail server" "$1.log" mail_sink_ready '[Aa]ddress already in use' \
    /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:{port}" -c aiosmtpd.handlers.Mailbox "$1" || return 1
  # shellcheck disable=SC2034,SC2154 # for the caller; started_port, set by start_on_free_port
  mail_port=$started_port
}
# Ready once the server just started holds its port itself (another test's
# server on the same port would take this one's mails) and answers on it.
# shellcheck disable=SC2154 # started_pid and started_port, set by start_on_free_port
mail_sink_ready() {
  holds_port "$started_pid" "$started_port" && (exec 3<>"/dev/tcp/127.0.0.1/$started_port") 2>/dev/null
}

mail_count() {
  local count=0 file
  for file in "$1"/new/* "$1"/cur/*; do [ -e "$file" ] && count=$((count + 1)); done
  echo "$count"
}

mail_lines() {
  /usr/bin/python3 - "$1" <<'PYTHON'
import email, email.header, glob, os, sys
def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value or "")))
# In the order they arrived: by the time each file was written, then by its name.
files = glob.glob(os.path.join(sys.argv[1], "new", "*")) + glob.glob(os.path.join(sys.argv[1], "cur", "*"))
for path in sorted(files, key=lambda f: (os.stat(f).st_mtime_ns, os.path.basename(f))):
    with open(path, "rb") as mail:
        message = email.message_from_binary_file(mail)
    print(decoded(message["To"]), "|", " ".join(decoded(message["Subject"]).split()))
PYTHON
}
