// The translation service's address, fixed when the interface is built.
export const SERVICE_HOST: string =
  typeof __LURAFE_SERVICE_HOST__ === "string" && __LURAFE_SERVICE_HOST__ ? __LURAFE_SERVICE_HOST__ : "api.lurafe.invalid";

/** A service's web domain: its host without the "api." of the programming interface. */
export const domainOf = (host: string) => host.replace(/^api\./i, "");

/** The built-in service's web domain. */
export const SERVICE_DOMAIN: string = domainOf(SERVICE_HOST);

/** The service's web site at `path`. */
export function serviceUrl(path: string): string {
  return `https://${SERVICE_DOMAIN}${path}`;
}
