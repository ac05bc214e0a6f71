// The shape of contrib/grafana/dralvo-dashboard.json, from Grafana's
// published schema: the dashboard, and each panel with the options and
// field settings of its own panel type. The test writes dashboard.ts, the
// file's JSON assigned to DralvoDashboard, and the compiler checks it.
import type { Dashboard, FieldConfig, FieldConfigSource, Panel, RowPanel } from '@grafana/schema';
import type * as BarGauge from '@grafana/schema/dist/esm/raw/composable/bargauge/panelcfg/x/BarGaugePanelCfg_types.gen';
import type * as Table from '@grafana/schema/dist/esm/raw/composable/table/panelcfg/x/TablePanelCfg_types.gen';
import type * as TimeSeries from '@grafana/schema/dist/esm/raw/composable/timeseries/panelcfg/x/TimeSeriesPanelCfg_types.gen';

// What a JSON file holds where the schema names an enum: one of its
// values, as text (a string enum's member is no plain string to the
// compiler).
export type AsJson<T> = T extends string
  ? `${T}`
  : T extends (infer E)[]
    ? AsJson<E>[]
    : T extends object
      ? { [K in keyof T]: AsJson<T[K]> }
      : T;

// A panel of one type, with that type's options and field settings (the
// schema's own field settings take any "custom" key).
type PanelOf<Kind extends string, Options, Custom> = Omit<Panel, 'type' | 'options' | 'fieldConfig'> & {
  type: Kind;
  options: Options;
  fieldConfig: Omit<FieldConfigSource, 'defaults'> & {
    defaults: Omit<FieldConfig, 'custom'> & { custom?: Custom };
  };
};

export type DralvoPanel =
  | AsJson<PanelOf<'timeseries', TimeSeries.Options, TimeSeries.FieldConfig>>
  | AsJson<PanelOf<'bargauge', BarGauge.Options, Record<string, never>>>
  | AsJson<PanelOf<'table', Table.Options, Table.FieldConfig>>
  | AsJson<RowPanel>;

// What Grafana's export adds for its Import dialog (the schema leaves it
// out): the data sources to ask for, and what the dashboard needs.
export type ImportInput = {
  name: string;
  label: string;
  description: string;
  type: 'datasource';
  pluginId: string;
  pluginName: string;
};
export type ImportRequirement = { type: 'grafana' | 'datasource' | 'panel'; id: string; name: string; version: string };

export type DralvoDashboard = AsJson<Omit<Dashboard, 'panels'>> & {
  __inputs: ImportInput[];
  __requires: ImportRequirement[];
  panels: DralvoPanel[];
};

// Whatever passes as DralvoDashboard is a dashboard to the schema itself.
export function asDashboard(dashboard: DralvoDashboard): AsJson<Dashboard> {
  return dashboard;
}
