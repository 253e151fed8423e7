// The JSON Schemas of the assistant's tool inputs, and the program's own check
// of a tool call's input against them (with their limits, which the provider
// APIs do not get). Node-safe: bundled with the MCP server script.

export type JsonSchema = { [key: string]: unknown };

export function objectSchema(properties: Record<string, JsonSchema>): JsonSchema {
  return { type: "object", properties, required: Object.keys(properties), additionalProperties: false };
}

/** The required properties plus any combination of the optional ones, each combination an alternative. */
export function optionalObjectSchema(
  required: Record<string, JsonSchema>,
  optional: Record<string, JsonSchema>,
): JsonSchema {
  const names = Object.keys(optional);
  const anyOf: JsonSchema[] = [];
  for (let mask = 0; mask < 1 << names.length; mask++) {
    const properties = { ...required };
    names.forEach((name, i) => {
      if (mask & (1 << i)) properties[name] = optional[name];
    });
    anyOf.push(objectSchema(properties));
  }
  return { anyOf };
}

export const nullableSchema = (schema: JsonSchema): JsonSchema => ({ anyOf: [schema, { type: "null" }] });
export const arraySchema = (items: JsonSchema, limits: JsonSchema = {}): JsonSchema => ({
  type: "array",
  items,
  ...limits,
});
export const stringEnumSchema = (values: readonly string[]): JsonSchema => ({ type: "string", enum: [...values] });
export const defRef = (name: string): JsonSchema => ({ $ref: `#/$defs/${name}` });
export const opTypeProperty = (name: string): JsonSchema => stringEnumSchema([name]);

export const stringSchema: JsonSchema = { type: "string" };
export const booleanSchema: JsonSchema = { type: "boolean" };
export const numberSchema: JsonSchema = { type: "number" };
export const offsetSchema: JsonSchema = { anyOf: [{ type: "integer", minimum: 0 }, { type: "null" }] };

const CARDINALITIES = ["1-1", "1-n", "n-1", "n-n"];
const nullableString = nullableSchema(stringSchema);

const columnSettings: Record<string, JsonSchema> = {
  pk: booleanSchema,
  notNull: booleanSchema,
  unique: booleanSchema,
  increment: booleanSchema,
  default: nullableSchema(defRef("defaultValue")),
  note: nullableString,
};

const definitions: Record<string, JsonSchema> = {
  group: optionalObjectSchema(
    { name: stringSchema, tables: arraySchema(stringSchema) },
    { color: stringSchema, note: stringSchema, previousName: stringSchema },
  ),
  defaultValue: objectSchema({
    kind: stringEnumSchema(["number", "string", "boolean", "null", "expression"]),
    value: stringSchema,
  }),
  columnUpdate: optionalObjectSchema({}, { name: stringSchema, type: stringSchema, ...columnSettings }),
  newColumn: optionalObjectSchema({ name: stringSchema, type: stringSchema }, columnSettings),
  endpoint: objectSchema({ table: stringSchema, columns: arraySchema(stringSchema) }),
  refUpdate: optionalObjectSchema(
    {},
    { cardinality: stringEnumSchema(CARDINALITIES), onDelete: nullableString, onUpdate: nullableString },
  ),
  index: optionalObjectSchema(
    {
      parts: arraySchema({
        anyOf: [objectSchema({ column: stringSchema }), objectSchema({ expression: stringSchema })],
      }),
      unique: booleanSchema,
      pk: booleanSchema,
    },
    { name: stringSchema, type: stringSchema, note: stringSchema },
  ),
};

const op = (type: string, required: Record<string, JsonSchema>, optional?: Record<string, JsonSchema>) =>
  optional
    ? optionalObjectSchema({ type: opTypeProperty(type), ...required }, optional)
    : objectSchema({ type: opTypeProperty(type), ...required });

const table = stringSchema;

export const applyOpsInputSchema: JsonSchema = {
  ...objectSchema({
    ops: arraySchema({
      anyOf: [
        op(
          "addTable",
          { name: stringSchema },
          { schema: stringSchema, position: arraySchema(numberSchema, { minItems: 2, maxItems: 2 }) },
        ),
        op("renameTable", { table, name: stringSchema }),
        op("deleteTable", { table }),
        op("addColumn", { table, column: defRef("newColumn") }),
        op("updateColumn", { table, column: stringSchema, patch: defRef("columnUpdate") }),
        op("deleteColumn", { table, column: stringSchema }),
        op("moveColumn", { table, column: stringSchema, to: numberSchema }),
        op(
          "addRef",
          { from: defRef("endpoint"), to: defRef("endpoint") },
          { cardinality: stringEnumSchema(CARDINALITIES) },
        ),
        op("updateRef", { ref: stringSchema, patch: defRef("refUpdate") }),
        op("deleteRef", { ref: stringSchema }),
        op("setGroup", { table, group: nullableString }),
        op("replaceGroups", { groups: arraySchema(defRef("group")) }),
        op("setGroupColor", { group: stringSchema, color: nullableString }),
        op("setHeaderColor", { table, color: nullableString }),
        op("setNote", { table, note: nullableString }),
        op("addIndex", { table, index: defRef("index") }),
        op("deleteIndex", { table, index: numberSchema }),
      ],
    }),
  }),
  $defs: definitions,
};

const LIMIT_KEYS = new Set([
  "minimum",
  "maximum",
  "exclusiveMinimum",
  "exclusiveMaximum",
  "multipleOf",
  "minLength",
  "maxLength",
  "minItems",
  "maxItems",
  "uniqueItems",
  "contains",
  "minContains",
  "maxContains",
]);

/** A deep copy without the numeric, length and item limits; property and definition names are kept as they are. */
export function stripSchemaLimits(schema: JsonSchema): JsonSchema {
  const strip = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(strip);
    if (typeof value !== "object" || value === null) return value;
    const out: JsonSchema = {};
    for (const [key, inner] of Object.entries(value)) {
      if (LIMIT_KEYS.has(key)) continue;
      out[key] =
        (key === "properties" || key === "$defs") && typeof inner === "object" && inner !== null
          ? Object.fromEntries(Object.entries(inner).map(([name, s]) => [name, strip(s)]))
          : strip(inner);
    }
    return out;
  };
  return strip(schema) as JsonSchema;
}

// ---- the program's own input check ----

const INDEX_KEY = /^(?:0|[1-9]\d*)$/;

function isPlainObject(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** A deep copy of plain JSON-like data; throws on anything else. */
function copyPlain(value: unknown, path: Set<object>): unknown {
  if (value === null || typeof value === "string" || typeof value === "number" || typeof value === "boolean")
    return value;
  if (typeof value !== "object" || !(Array.isArray(value) || isPlainObject(value)))
    throw new Error("Input must contain only plain objects and arrays");
  if (path.has(value)) throw new Error("Input must not contain cycles");
  path.add(value);
  try {
    const keys = Reflect.ownKeys(value);
    if (Array.isArray(value)) {
      const length = value.length;
      for (let i = 0; i < length; i++)
        if (!Object.prototype.hasOwnProperty.call(value, i))
          throw new Error("Input arrays must not contain holes or extra properties");
      if (keys.some((k) => typeof k === "symbol"))
        throw new Error("Input arrays must not contain holes or extra properties");
      const out: unknown[] = new Array(length);
      for (const key of keys as string[]) {
        if (key === "length") continue;
        const descriptor = Object.getOwnPropertyDescriptor(value, key)!;
        if (!("value" in descriptor) || !descriptor.enumerable)
          throw new Error("Input must contain only enumerable own data properties");
        if (!INDEX_KEY.test(key) || Number(key) >= length)
          throw new Error("Input arrays must not contain extra properties");
        out[Number(key)] = copyPlain(descriptor.value, path);
      }
      return out;
    }
    const out: Record<string, unknown> = {};
    for (const key of keys) {
      const descriptor = Object.getOwnPropertyDescriptor(value, key)!;
      if (typeof key === "symbol" || !("value" in descriptor) || !descriptor.enumerable)
        throw new Error("Input must contain only enumerable own data properties");
      // defineProperty keeps "__proto__" an ordinary key of the copy.
      Object.defineProperty(out, key, {
        value: copyPlain(descriptor.value, path),
        enumerable: true,
        writable: true,
        configurable: true,
      });
    }
    return out;
  } finally {
    path.delete(value);
  }
}

function resolve(schema: JsonSchema, root: JsonSchema): JsonSchema | null {
  if (typeof schema.$ref !== "string") return schema;
  const prefix = "#/$defs/";
  const defs = root.$defs as Record<string, JsonSchema> | undefined;
  const name = schema.$ref.startsWith(prefix) ? schema.$ref.slice(prefix.length) : null;
  return name !== null && defs && Object.prototype.hasOwnProperty.call(defs, name) ? defs[name] : null;
}

const isObjectValue = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

function sameKeys(schema: JsonSchema, value: Record<string, unknown>): boolean {
  if (schema.type !== "object" || !isObjectValue(schema.properties)) return false;
  const want = Object.keys(schema.properties).sort();
  const have = Object.keys(value).sort();
  return want.length === have.length && want.every((k, i) => k === have[i]);
}

const typeOfValue = (v: unknown) => (Array.isArray(v) ? "array" : v === null ? "null" : typeof v);

/** The first error of the value against the schema, or undefined when it matches. */
export function schemaError(
  schema: JsonSchema,
  value: unknown,
  root: JsonSchema = schema,
  path = "input",
): string | undefined {
  if (schema.$ref !== undefined) {
    const target = resolve(schema, root);
    return target ? schemaError(target, value, root, path) : `${path}: unknown schema reference`;
  }
  if (Array.isArray(schema.anyOf)) {
    const alternatives: JsonSchema[] = [];
    for (const alt of schema.anyOf as JsonSchema[]) {
      const target = resolve(alt, root) ?? alt;
      if (Array.isArray(target.anyOf)) alternatives.push(...(target.anyOf as JsonSchema[]));
      else alternatives.push(alt);
    }
    const shaped = isObjectValue(value) ? alternatives.filter((alt) => sameKeys(resolve(alt, root) ?? alt, value)) : [];
    const errors: string[] = [];
    for (const alt of shaped.length > 0 ? shaped : alternatives) {
      const error = schemaError(alt, value, root, path);
      if (error === undefined) return undefined;
      errors.push(error);
    }
    // The deepest path tells most about what is wrong.
    errors.sort((a, b) => b.indexOf(":") - a.indexOf(":"));
    return `${path}: does not match an allowed shape (${errors[0]})`;
  }
  if (Array.isArray(schema.enum)) {
    if (!schema.enum.includes(value as never)) return `${path}: expected one of ${schema.enum.join(", ")}`;
    return undefined;
  }
  switch (schema.type) {
    case "null":
      return value === null ? undefined : `${path}: expected null`;
    case "array": {
      if (!Array.isArray(value)) return `${path}: expected array`;
      if (typeof schema.minItems === "number" && value.length < schema.minItems)
        return `${path}: requires at least ${schema.minItems} items`;
      if (typeof schema.maxItems === "number" && value.length > schema.maxItems)
        return `${path}: allows at most ${schema.maxItems} items`;
      if (isObjectValue(schema.items))
        for (let i = 0; i < value.length; i++) {
          const error = schemaError(schema.items as JsonSchema, value[i], root, `${path}[${i}]`);
          if (error !== undefined) return error;
        }
      return undefined;
    }
    case "object": {
      if (!isObjectValue(value)) return `${path}: expected object`;
      const properties = (schema.properties ?? {}) as Record<string, JsonSchema>;
      for (const key of (schema.required ?? []) as string[])
        if (!Object.prototype.hasOwnProperty.call(value, key)) return `${path}.${key}: required`;
      for (const key of Object.keys(value))
        if (!Object.prototype.hasOwnProperty.call(properties, key)) return `${path}.${key}: unknown property`;
      for (const key of Object.keys(value)) {
        const error = schemaError(properties[key], value[key], root, `${path}.${key}`);
        if (error !== undefined) return error;
      }
      return undefined;
    }
    case "integer":
      if (!Number.isSafeInteger(value)) return `${path}: expected safe integer`;
      if (typeof schema.minimum === "number" && (value as number) < schema.minimum)
        return `${path}: must be at least ${schema.minimum}`;
      return undefined;
    case "number":
      return typeof value === "number" && Number.isFinite(value) ? undefined : `${path}: expected number`;
    case "string":
    case "boolean":
      return typeOfValue(value) === schema.type ? undefined : `${path}: expected ${schema.type}`;
    default:
      return undefined;
  }
}

/** A deep copy of plain input data that matches the schema; throws the first problem otherwise. */
export function parseToolInput(schema: JsonSchema, input: unknown): unknown {
  const copy = copyPlain(input, new Set());
  const error = schemaError(schema, copy, schema);
  if (error !== undefined) throw new Error(error);
  return copy;
}
