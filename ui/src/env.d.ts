/** The translation service's host name, a build value. */
declare const __LURAFE_SERVICE_HOST__: string;
