// The untitled document the app starts with and a new tab opens. The build
// parses it beforehand for the start (vite.config.ts, "virtual:start-parse"),
// so this module holds the text alone, which the build reads too.
export const sampleDbml = `Table users [headercolor: #4779ad] {
  id integer [pk, not null]
  email varchar(255) [not null, unique]
}

Table orders [headercolor: #aa7848] {
  id integer [pk, not null]
  user_id integer [not null, ref: > users.id]
  total decimal(10,2)
}

TableGroup commerce [color: #4779ad] {
  users
  orders
}
`;
