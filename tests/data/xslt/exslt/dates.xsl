<?xml version="1.0"?>
<!-- date: functions of given dates only (none reads the clock) -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:date="http://exslt.org/dates-and-times" exclude-result-prefixes="date">
  <xsl:output method="xml" encoding="ISO-8859-1" indent="yes"/>
  <xsl:template match="/">
    <dates year="{date:year('2024-03-01')}" leap="{date:leap-year('2024-03-01')}"
           add="{date:add('2024-01-31', 'P1M')}" add-duration="{date:add-duration('P1Y2M', 'P3M')}"
           seconds="{date:seconds('P1DT2H')}" duration="{date:duration(93784)}">
      <xsl:for-each select="/staff/person">
        <person id="{@id}" month="{date:month-in-year(@start)}" month-name="{date:month-name(@start)}"
                day="{date:day-in-month(@start)}" weekday="{date:day-name(@start)}"
                week="{date:week-in-year(@start)}" day-of-year="{date:day-in-year(@start)}"
                service="{date:difference(@start, '2025-01-01')}"
                anniversary="{date:add(@start, 'P1Y')}"/>
      </xsl:for-each>
    </dates>
  </xsl:template>
</xsl:stylesheet>
