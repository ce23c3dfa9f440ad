<?xml version="1.0" encoding="UTF-8"?>
<!-- The stylesheet of the benchmark's export row: one summary line per staff
     record, with attribute and text lookups by field name. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="no"/>

  <xsl:template match="/">
    <Staff>
      <xsl:text>&#10;</xsl:text>
      <xsl:apply-templates select="Import/Category/Record"/>
    </Staff>
  </xsl:template>

  <xsl:template match="Record">
    <Person number="{Field[@FieldName='PersonnelNumber']/String}">
      <Name>
        <xsl:value-of select="concat(Field[@FieldName='FirstName']/String, ' ',
                                     Field[@FieldName='LastName']/String)"/>
      </Name>
      <Unit cost-center="{Field[@FieldName='CostCenter']/String}">
        <xsl:value-of select="Field[@FieldName='Department']/String"/>
      </Unit>
      <Hours><xsl:value-of select="Field[@FieldName='WeeklyHours']/String"/></Hours>
    </Person>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>
</xsl:stylesheet>
