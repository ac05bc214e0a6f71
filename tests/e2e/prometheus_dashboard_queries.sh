# shellcheck shell=bash
# The Grafana dashboard's queries, run as Grafana would run them against a
# real Prometheus ($prometheus, with prometheus_stack.sh sourced).

# dashboard_series DASHBOARD INSTANCE: what each query of the dashboard
# returns with its "instance" variable set to INSTANCE, a line a series:
# "TITLE: LEGEND" with the legend filled in from the series' labels (a
# label the series lacks shows as "?"), or "TITLE: instance=I value=V" for a
# query without a legend. The variable's own query comes first, as
# "variable NAME: VALUE" lines.
# shellcheck disable=SC2154 # prometheus: prometheus_stack.sh's
dashboard_series() {
  local title expr legend selector label
  while IFS=$'\t' read -r selector label; do
    curl -sfG "http://$prometheus/api/v1/label/$label/values" --data-urlencode "match[]=$selector" |
      jq -r --arg name "$label" '.data[] | "variable \($name): \(.)"'
  done < <(jq -r '.templating.list[] | select(.type == "query") | .query.query |
    capture("^label_values\\((?<selector>.+), *(?<label>[a-zA-Z_]+)\\)$") |
    [.selector, .label] | @tsv' "$1")
  while IFS=$'\t' read -r title expr legend; do
    title=${title//\$instance/$2}
    expr=$(printf '%b' "${expr//\$instance/$2}")
    prometheus_query "$expr" | jq -r --arg title "$title" --arg legend "$legend" '
      .data.result[] | .metric as $m |
      if $legend == "" then "\($title): instance=\($m.instance) value=\(.value[1])"
      else "\($title): " + ($legend | gsub("\\{\\{ *(?<l>[a-zA-Z_]+) *\\}\\}"; $m[.l] // "?")) end'
  done < <(jq -r '.. | objects | select(has("targets")) | .title as $title | .targets[] |
    [$title, .expr, (.legendFormat // "")] | @tsv' "$1")
}
